// The areas that the first screen does not show: what the VTube Studio
// connection starts and stops (the parameter relay, the Positions and
// effects stores, the graphs, OBS Studio, Twitch, the parameter sources and
// the custom controllers) and the back end's preset actions. They load when
// first needed (areas.ts).
import '../parameterRelay/register';
import '../modelControl/register';
import '../vfx/register';
import '../manualControl/register';
import '../deviceSources/register';
import '../obs/register';
import '../graph/register';
import '../twitch/register';
