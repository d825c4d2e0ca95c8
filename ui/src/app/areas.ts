// Feature areas that plug into the frame (the VTube Studio client, the hotkey
// buttons, the folder section...) register themselves when their module is
// loaded; each adds its side-effect import here.
import '../vts/register';
import '../parameterRelay/register';
