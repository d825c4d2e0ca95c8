// The one icon set of the page; components import icons from here so the set
// can be swapped or trimmed in one place.
export {
  AlertCircle,
  Check,
  ChevronDown,
  Columns2,
  Columns3,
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
  Printer,
  RotateCcw,
  Settings,
  Sparkles,
  Square,
  Sun,
  Unplug,
  User,
  Plug,
  X,
} from 'lucide-react';
export type { LucideIcon } from 'lucide-react';
// The Positions and VFX tabs.
export {
  ArrowDown,
  ArrowLeft,
  ArrowRight,
  ArrowUp,
  Bookmark,
  Download,
  Minus,
  Pencil,
  Plus,
  Redo2,
  Save,
  Search,
  Star,
  Trash2,
  Undo2,
  Upload,
} from 'lucide-react';
// The Parameters tab's source pages.
export { Battery, BatteryCharging, Clock, Cpu, Gamepad2, Mic, SlidersHorizontal, Swords } from 'lucide-react';
