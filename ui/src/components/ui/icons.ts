// The one icon set of the page; components import icons from here so the set
// can be swapped or trimmed in one place.
export {
  AlertCircle,
  Check,
  ChevronDown,
  ExternalLink,
  Folder,
  FolderOpen,
  Globe,
  Keyboard,
  Loader2,
  Monitor,
  Moon,
  Move,
  Palette,
  Pin,
  RotateCcw,
  Settings,
  Sparkles,
  Sun,
  Unplug,
  Plug,
  X,
} from 'lucide-react';
export type { LucideIcon } from 'lucide-react';
