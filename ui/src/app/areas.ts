// Feature areas that plug into the frame (the VTube Studio client, the hotkey
// buttons, the folder section...) register themselves when their module is
// loaded; each adds its side-effect import here. The sequences that start and
// stop the areas around a VTube Studio connection are handed to the client
// here as well: the client itself knows nothing of OBS, Twitch or the sources.
import '../vts/register';
import '../hotkeys/register';
import '../vtsFolder/register';
import '../modelInfo/register';
import '../hotkeySheet/register';
import '../parameterRelay/register';
import '../modelControl/register';
import '../vfx/register';
import '../manualControl/register';
import '../deviceSources/register';
import '../obs/register';
import '../graph/register';
import '../twitch/register';
import { installVtsConnectionSequences } from './vtsConnectionSequences';

installVtsConnectionSequences();
