// The version of kepsync, kepsync-undo and kepsync-dump, as their
// identification lines and kepsync-dump --version show it.
#pragma once

namespace kepsync {

inline constexpr char version[] = "1.0";

}  // namespace kepsync
