// Shortcut strings: the notation that binds a held key combination to a
// keyboard-trigger node ("Ctrl+Shift+A"), made from the snapshots of the X
// keyboard-state reader (platform/x11_key_state.h).
//
// A key is its X key code on the usual (evdev) layout; a snapshot as the
// graph keyboard manager sees it is the list of held keys that have a name,
// in ascending key code order.
#pragma once

#include <string>

#include "platform/x11_key_state.h"

namespace lumisk {

// The keys of `keys` that have a name, in their order.
KeySnapshot named_keys(const KeySnapshot& keys);

// The modifier names ("Ctrl", "Shift", "Alt", "Meta") in the order of their
// first key, then the main key (the first non-modifier), joined with "+";
// "" for no keys. Key codes without a name are ignored.
std::string build_shortcut_string(const KeySnapshot& keys);

}  // namespace lumisk
