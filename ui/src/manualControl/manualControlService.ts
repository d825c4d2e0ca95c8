// The custom parameter controllers as the page sees them: their records in
// the back end's JSON form, one facade method per controller command, one
// subscription per controller event, and the small helpers for editing
// conditions.
import { invoke, listen } from '../platform/bridge';

export type ControlMode = 'Default' | 'Step';
export type LogicalOperator = 'And' | 'Or' | 'Nor' | 'Xor';
export type ConditionOperator =
  'Equal' | 'NotEqual' | 'GreaterThan' | 'GreaterThanOrEqual' | 'LessThan' | 'LessThanOrEqual';

export interface ValueBinding {
  key: string;
  value: number;
}

export interface KeyboardBindings {
  increase_key: string | null;
  decrease_key: string | null;
  value_bindings: ValueBinding[] | null;
}

export interface Condition {
  id: string;
  /** The parameter name of the controller whose value is tested. */
  source: string;
  operator: ConditionOperator;
  value: number;
}

export interface ConditionalSettings {
  enabled: boolean;
  conditions: Condition[];
  operator: LogicalOperator;
}

export interface CustomParameterController {
  id: string;
  name: string;
  parameter_name: string;
  explanation: string;
  min_value: number;
  max_value: number;
  default_value: number;
  current_value: number;
  step_size: number;
  control_mode: ControlMode;
  keyboard_bindings: KeyboardBindings;
  is_active: boolean;
  polling_enabled: boolean;
  /** Absent in controllers saved before conditions existed. */
  conditional_settings?: ConditionalSettings;
}

export interface ParameterControllerConfig {
  control_mode: ControlMode;
  step_size: number;
  min_value?: number | null;
  max_value?: number | null;
  default_value?: number | null;
}

export interface ConditionStatus {
  enabled: boolean;
  satisfied: boolean;
  description: string;
  current_value: number;
}

export interface ControllerStateChanged {
  controller_id: string;
  is_active: boolean;
}

export interface InputParameterValueUpdated {
  controller_id: string;
  new_value: number;
  parameter_name: string;
}

export function defaultConditionalSettings(): ConditionalSettings {
  return { enabled: false, conditions: [], operator: 'And' };
}

export const manualControlService = {
  createController(
    name: string,
    parameterName: string,
    explanation: string,
    minValue: number,
    maxValue: number,
    defaultValue: number,
    stepSize = 1,
  ): Promise<string> {
    return invoke<string>('create_manual_controller', {
      name,
      parameterName,
      explanation,
      minValue,
      maxValue,
      defaultValue,
      stepSize,
    });
  },
  getControllers(): Promise<CustomParameterController[]> {
    return invoke<CustomParameterController[]>('get_manual_controllers', {});
  },
  restoreControllers(controllers: CustomParameterController[]): Promise<void> {
    return invoke<void>('restore_controllers_from_frontend', { controllers });
  },
  updateControllerValue(controllerId: string, newValue: number): Promise<void> {
    return invoke<void>('update_parameter_controller_value', { controllerId, newValue });
  },
  toggleController(controllerId: string, enabled: boolean): Promise<void> {
    return invoke<void>('toggle_parameter_controller', { controllerId, enabled });
  },
  deleteController(controllerId: string): Promise<void> {
    return invoke<void>('delete_parameter_controller', { controllerId });
  },
  updateKeyboardBindings(
    controllerId: string,
    increaseKey: string | null,
    decreaseKey: string | null,
    valueBindings: ValueBinding[],
  ): Promise<void> {
    return invoke<void>('update_controller_keyboard_bindings', {
      controllerId,
      increaseKey,
      decreaseKey,
      valueBindings,
    });
  },
  updateControllerConfig(controllerId: string, config: ParameterControllerConfig): Promise<void> {
    return invoke<void>('update_controller_config', { controllerId, config });
  },
  updateParameterConditions(controllerId: string, conditionalSettings: ConditionalSettings): Promise<void> {
    return invoke<void>('update_parameter_conditions', { controllerId, conditionalSettings });
  },
  evaluateParameterConditions(controllerId: string): Promise<ConditionStatus> {
    return invoke<ConditionStatus>('evaluate_parameter_conditions', { controllerId });
  },
  getAvailableConditionSources(): Promise<string[]> {
    return invoke<string[]>('get_available_condition_sources', {});
  },
  getConditionStatusAll(): Promise<Record<string, ConditionStatus>> {
    return invoke<Record<string, ConditionStatus>>('get_condition_status_all', {});
  },
  validateConditionSources(controllerId: string): Promise<string[]> {
    return invoke<string[]>('validate_condition_sources', { controllerId });
  },
  onControllerStateChanged(callback: (payload: ControllerStateChanged) => void): Promise<() => void> {
    return listen<ControllerStateChanged>('controller_state_changed', callback);
  },
  onControllerCreated(callback: (payload: unknown) => void): Promise<() => void> {
    return listen('custom_parameter_controller_created', callback);
  },
  onControllerDeleted(callback: (controllerId: string) => void): Promise<() => void> {
    return listen<string>('custom_parameter_controller_deleted', callback);
  },
  onInputParameterValueUpdated(callback: (payload: InputParameterValueUpdated) => void): Promise<() => void> {
    return listen<InputParameterValueUpdated>('custom_parameter_value_updated', callback);
  },
};

// ---- editing conditions ----------------------------------------------------

export function createCondition(source = '', operator: ConditionOperator = 'Equal', value = 0): Condition {
  return { id: crypto.randomUUID(), source, operator, value };
}

const SYMBOLS: Record<ConditionOperator, string> = {
  Equal: '==',
  NotEqual: '!=',
  GreaterThan: '>',
  GreaterThanOrEqual: '>=',
  LessThan: '<',
  LessThanOrEqual: '<=',
};

const LABELS: Record<LogicalOperator, string> = { And: 'AND', Or: 'OR', Nor: 'NOR', Xor: 'XOR' };

export function conditionOperatorSymbol(operator: ConditionOperator): string {
  return SYMBOLS[operator];
}

export function logicalOperatorLabel(operator: LogicalOperator): string {
  return LABELS[operator];
}

/** The problems of one condition; empty when it can be sent. */
export function validateCondition(condition: Condition): string[] {
  const errors: string[] = [];
  if (typeof condition.value !== 'number' || Number.isNaN(condition.value)) errors.push('Value must be a valid number');
  return errors;
}

/** The problems of every condition, each prefixed with its position from 1. */
export function validateConditionalSettings(settings: ConditionalSettings): string[] {
  return settings.conditions.flatMap((condition, index) =>
    validateCondition(condition).map((message) => `Condition ${index + 1}: ${message}`),
  );
}
