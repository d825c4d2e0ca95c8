// The six pages of the Parameters tab: the custom controllers (read-only),
// the gamepad, the machine's load, the clock, the audio levels and a League
// of Legends match. Each shows one meter per parameter of its source.
import { Select } from '../components/ui';
import { Battery, BatteryCharging, Clock, Cpu, Gamepad2, Mic, SlidersHorizontal, Swords } from '../components/ui/icons';
import { errorText } from '../lib/errorText';
import { useManualControlStore } from '../manualControl';
import { timeService, useTimeStore } from '../timeSource';
import { audioFrontendApi, useAudioStore } from './audio';
import { gamepadFrontendApi, useGamepadStore, type GamepadInfo } from './gamepad';
import { hardwareFrontendApi, useHardwareStore } from './hardware';
import { formatGameTime, lolFrontendApi, lolValuesToData, useLoLStore } from './lol';
import { ParameterMeter } from './ParameterMeter';
import { SourcePage, useBackendListeners, useOptionEnabled, useReconcile, useStopOnLeave } from './SourcePage';

const NO_CHOICE = '__none__';

export function ManualControlsPage() {
  const controllers = useManualControlStore((s) => s.controllers);
  const error = useManualControlStore((s) => s.error);
  // Through the shared helper: a page closed while the registrations are
  // still on their way removes each as it arrives, and keeps none.
  useBackendListeners(() => useManualControlStore.getState().listenerRegistrations());
  return (
    <section className="source-page" data-source-page="custom-parameter">
      <header className="source-page-title">
        <SlidersHorizontal size={20} aria-hidden />
        <h3>Manual Controls</h3>
      </header>
      <div className="source-page-body">
        {controllers.length === 0 ? (
          <p className="source-page-note">No manual controllers yet</p>
        ) : (
          controllers.map((c) => (
            <div key={c.id} className="source-page-controller">
              <div className="source-page-controller-name">
                {c.name}
                {!c.is_active && <span className="badge">Off</span>}
              </div>
              <ParameterMeter name={c.parameter_name} value={c.current_value} min={c.min_value} max={c.max_value} />
            </div>
          ))
        )}
      </div>
      {error && (
        <div className="source-page-error" role="alert">
          {error}
        </div>
      )}
    </section>
  );
}

const GAMEPAD_METERS: ReadonlyArray<[string, number, number]> = [
  ['LMSK_A', 0, 1],
  ['LMSK_B', 0, 1],
  ['LMSK_X', 0, 1],
  ['LMSK_Y', 0, 1],
  ['LMSK_DPad_Up', 0, 1],
  ['LMSK_DPad_Down', 0, 1],
  ['LMSK_DPad_Left', 0, 1],
  ['LMSK_DPad_Right', 0, 1],
  ['LMSK_LT', 0, 1],
  ['LMSK_RT', 0, 1],
  ['LMSK_LB', 0, 1],
  ['LMSK_RB', 0, 1],
  ['LMSK_LeftStick_X', -1, 1],
  ['LMSK_LeftStick_Y', -1, 1],
  ['LMSK_RightStick_X', -1, 1],
  ['LMSK_RightStick_Y', -1, 1],
  ['LMSK_Start', 0, 1],
  ['LMSK_Select', 0, 1],
  ['LMSK_L3', 0, 1],
  ['LMSK_R3', 0, 1],
];

function PadLabel({ pad }: { pad: GamepadInfo }) {
  const level = pad.powerInfo?.batteryLevel;
  const Icon = pad.powerInfo?.isCharging ? BatteryCharging : Battery;
  return (
    <span className="gamepad-option">
      {pad.name}
      {pad.powerInfo && <Icon size={14} aria-hidden />}
      {typeof level === 'number' && Number.isFinite(level) && <span>{Math.round(level)}%</span>}
    </span>
  );
}

export function GamepadPage() {
  const enabled = useOptionEnabled('gamepad');
  const s = useGamepadStore();
  useReconcile(enabled, s.isMonitoring, useGamepadStore);
  useStopOnLeave(useGamepadStore);
  useBackendListeners(() => {
    void useGamepadStore.getState().fetchGamepads();
    const store = () => useGamepadStore.getState();
    return [
      gamepadFrontendApi.onGamepadListChanged((list) => store().updateGamepadList(list)),
      gamepadFrontendApi.onButtonChanged((change) => store().updateButtonState(change)),
      gamepadFrontendApi.onAxisChanged((change) => store().updateAxisState(change)),
    ];
  });
  return (
    <SourcePage id="gamepad" title="Gamepad" icon={Gamepad2} error={s.error}>
      {s.gamepads.length === 0 ? (
        <div className="source-page-note">
          <p>No gamepads detected</p>
          <p>Connect a gamepad to start monitoring</p>
          {enabled && s.isMonitoring && (
            <p>
              <strong>Tip:</strong> If your controller is already connected, try unplugging and replugging it while
              monitoring is active.
            </p>
          )}
        </div>
      ) : (
        <label className="source-page-field">
          <span>Select Gamepad</span>
          <Select
            ariaLabel="Select Gamepad"
            placeholder="Choose a gamepad"
            disabled={!enabled}
            value={s.selectedGamepadId ?? ''}
            onValueChange={(v) => void s.selectGamepad(v === NO_CHOICE ? null : v)}
            options={[
              { value: NO_CHOICE, label: 'None' },
              ...s.gamepads.map((pad) => ({ value: pad.id, label: <PadLabel pad={pad} /> })),
            ]}
          />
        </label>
      )}
      <div className="source-page-meters">
        {GAMEPAD_METERS.map(([name, min, max]) => (
          <ParameterMeter key={name} name={name} value={s.getParameterValue(name)} min={min} max={max} />
        ))}
      </div>
    </SourcePage>
  );
}

export function HardwarePage() {
  const enabled = useOptionEnabled('hardware');
  const s = useHardwareStore();
  useReconcile(enabled, s.isMonitoring, useHardwareStore);
  useStopOnLeave(useHardwareStore);
  useBackendListeners(() => {
    const store = useHardwareStore.getState();
    void store.fetchConfig();
    void store.fetchData();
    void store.checkGpuAvailability();
    return [hardwareFrontendApi.onDataUpdate((data) => useHardwareStore.getState().updateData(data))];
  });
  const d = enabled && s.isMonitoring ? s.hardwareData : null;
  const pct = (v: number | undefined) => (typeof v === 'number' && Number.isFinite(v) ? v / 100 : 0);
  const meters: Array<[string, number]> = [
    ['LMSK_Hardware_CPU_Usage', pct(d?.cpu_usage)],
    ['LMSK_Hardware_Memory_Usage', pct(d?.memory_usage_percent)],
    ['LMSK_Hardware_Memory_Available', d ? pct(100 - d.memory_usage_percent) : 0],
    ['LMSK_Hardware_GPU_Usage', pct(d?.gpu_usage)],
    ['LMSK_Hardware_GPU_Temperature', pct(d?.gpu_temperature)],
  ];
  return (
    <SourcePage id="hardware" title="Hardware" icon={Cpu} error={s.error}>
      <div className="source-page-meters">
        {meters.map(([name, value]) => (
          <ParameterMeter key={name} name={name} value={value} />
        ))}
      </div>
    </SourcePage>
  );
}

export function TimePage() {
  const enabled = useOptionEnabled('time');
  const s = useTimeStore();
  useReconcile(enabled, s.isMonitoring, useTimeStore);
  useBackendListeners(() => {
    void useTimeStore.getState().getCurrentTime();
    return [timeService.onTimeDataUpdate((data) => useTimeStore.getState().updateTimeData(data))];
  });
  // Like every other source page: with its switch off the page shows no values.
  const now = enabled && s.isMonitoring ? s.currentTime : null;
  const meters: Array<[string, number, number]> = [
    ['LMSK_Seconds', now?.seconds ?? 0, 59],
    ['LMSK_Minutes', now?.minutes ?? 0, 59],
    ['LMSK_Hours', now?.hours ?? 0, 23],
  ];
  return (
    <SourcePage id="time" title="Time" icon={Clock} error={s.error}>
      <div className="source-page-meters">
        {meters.map(([name, value, max]) => (
          <ParameterMeter key={name} name={name} value={value} max={max} />
        ))}
      </div>
    </SourcePage>
  );
}

const DEVICE_SIDES = [
  {
    title: 'Input Device',
    placeholder: 'Select input device...',
    input: true,
    selected: 'selectedInputDevice',
    choose: 'selectInputDevice',
    meter: 'LMSK_Audio_Input_Level',
    level: 'input_level',
  },
  {
    title: 'Output Device',
    placeholder: 'Select output device...',
    input: false,
    selected: 'selectedOutputDevice',
    choose: 'selectOutputDevice',
    meter: 'LMSK_Audio_Output_Level',
    level: 'output_level',
  },
] as const;

export function AudioPage() {
  const enabled = useOptionEnabled('audio');
  const s = useAudioStore();
  useReconcile(enabled, s.isMonitoring, useAudioStore);
  useBackendListeners(
    () => {
      const registered = [
        audioFrontendApi.onAudioDataUpdate((data) => useAudioStore.getState().updateData(data)),
        // Nothing in the back end sends these two; kept so a later monitor can.
        audioFrontendApi.onMonitoringStarted(() => undefined),
        audioFrontendApi.onMonitoringStopped(() => undefined),
      ];
      void Promise.all(registered).then(
        () => useAudioStore.getState().fetchDevices(),
        () => undefined,
      );
      return registered;
    },
    (error) => useAudioStore.getState().setError(`Failed to set up event listeners: ${errorText(error)}`),
  );
  const live = enabled && s.isMonitoring && s.currentData !== null;
  return (
    <SourcePage id="audio" title="Audio" icon={Mic} error={s.error}>
      {DEVICE_SIDES.map((side) => (
        <div key={side.title} className="source-page-body">
          <label className="source-page-field">
            <span>{side.title}</span>
            <Select
              ariaLabel={side.title}
              placeholder={side.placeholder}
              disabled={!enabled}
              value={s[side.selected] ?? ''}
              onValueChange={(v) => void s[side.choose](v)}
              options={s.availableDevices
                .filter((d) => d.is_input === side.input)
                .map((d) => ({ value: d.name, label: d.is_default ? `${d.name} (Default)` : d.name }))}
            />
          </label>
          <ParameterMeter name={side.meter} value={live ? s.currentData![side.level] : 0} />
        </div>
      ))}
    </SourcePage>
  );
}

const LOL_CONNECTED_METERS: ReadonlyArray<[string, number]> = [
  ['LMSK_LOL_Health', 1],
  ['LMSK_LOL_Mana', 1],
  ['LMSK_LOL_Level', 18],
  ['LMSK_LOL_Kills', 20],
  ['LMSK_LOL_Deaths', 20],
  ['LMSK_LOL_Assists', 20],
  ['LMSK_LOL_Gold', 5000],
];
const LOL_MONITORED_METERS: ReadonlyArray<[string, number]> = [
  ['LMSK_LOL_Dead', 1],
  ['LMSK_LOL_Respawning', 60],
  ['LMSK_LOL_Q_Level', 5],
  ['LMSK_LOL_W_Level', 5],
  ['LMSK_LOL_E_Level', 5],
  ['LMSK_LOL_R_Level', 3],
];

export function LoLPage() {
  const enabled = useOptionEnabled('lol');
  const s = useLoLStore();
  useReconcile(enabled, s.isMonitoring, useLoLStore);
  useBackendListeners(() => [
    lolFrontendApi.onLoLStatusUpdate((status) => useLoLStore.getState().setStatus(status)),
    lolFrontendApi.onLoLDataUpdate((values) => useLoLStore.getState().setData(lolValuesToData(values))),
  ]);
  const { status, data } = s;
  const showConnected = enabled && status.connected;
  const showMonitored = enabled && s.isMonitoring;
  const abilities: Array<[string, number]> = [
    ['Q', data.q_level],
    ['W', data.w_level],
    ['E', data.e_level],
    ['R', data.r_level],
  ];
  return (
    <SourcePage id="lol" title="League of Legends" icon={Swords} error={s.error}>
      {enabled && (
        <div className="lol-status">
          <div className="lol-status-line">
            <span className={status.connected ? 'parameters-dot parameters-dot-on' : 'parameters-dot'} aria-hidden />
            <span>{status.connected ? 'In game' : 'Game not started'}</span>
            {status.champion_name && <span className="badge">{status.champion_name}</span>}
          </div>
          {status.in_game && (
            <div className="lol-match">
              <div>
                Game Time: <span data-testid="lol-game-time">{formatGameTime(status.game_time)}</span>
              </div>
              <div>
                KDA: {data.kills}/{data.deaths}/{data.assists}
              </div>
              <div>Level: {data.level}</div>
              <div>Gold: {Math.round(data.gold)}g</div>
              {data.dead && (
                <div className="lol-dead" role="status">
                  Dead{data.respawning > 0 && ` ${Math.round(data.respawning)}s`}
                </div>
              )}
              <div className="lol-abilities">
                Abilities:
                {abilities.map(([key, level]) => (
                  <span key={key} className={level > 0 ? 'lol-ability lol-ability-on' : 'lol-ability'}>
                    {key} {level}
                  </span>
                ))}
              </div>
            </div>
          )}
        </div>
      )}
      <div className="source-page-meters">
        {LOL_CONNECTED_METERS.map(([name, max]) => (
          <ParameterMeter
            key={name}
            name={name}
            value={showConnected ? s.getParameterValue(name) : name === 'LMSK_LOL_Level' ? 1 : 0}
            min={name === 'LMSK_LOL_Level' ? 1 : 0}
            max={max}
          />
        ))}
        {LOL_MONITORED_METERS.map(([name, max]) => (
          <ParameterMeter key={name} name={name} value={showMonitored ? s.getParameterValue(name) : 0} max={max} />
        ))}
      </div>
    </SourcePage>
  );
}
