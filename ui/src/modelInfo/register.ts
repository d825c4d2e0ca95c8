// Plugs the model icon into the header.
import { registerModelIcon } from '../services/registry';
import { ModelIconButton } from './ModelIconButton';

registerModelIcon(ModelIconButton);
