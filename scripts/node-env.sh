# Sourced by the project's scripts before they run node, npm or npx: puts the
# Node.js that scripts/setup installs into .node/ (when the machine's own is
# too old for the page's tools) first on PATH. A missing .node/bin is
# harmless, so a machine whose node is new enough keeps using it.
lumisk_node_bin="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.node/bin"
case ":$PATH:" in
  *":$lumisk_node_bin:"*) ;;
  *) export PATH="$lumisk_node_bin:$PATH" ;;
esac
unset lumisk_node_bin
# npm's notice of a newer npm asks the registry at every call and is not the
# user's to act on: the npm here is the one scripts/setup chose.
export npm_config_update_notifier=false
