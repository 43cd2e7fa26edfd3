#pragma once
// Replacing a file with new content all at once: the bytes go to a temporary
// file beside the target, which is renamed over it only once every byte is
// written and synced, so neither a cut-off file nor a half-replaced one is
// ever left for a reader.

#include <string>

#include <sys/types.h>

namespace WebUtils {

// Writes `bytes` to `target` with permissions `mode` (given to the file from
// its creation, whatever the umask leaves). False, with the reason in
// `error` and nothing left behind (the old target untouched), when any step
// fails. Safe from several threads at once, for the same target too.
bool ReplaceFileWhole(const std::string& target, const std::string& bytes, mode_t mode,
                      std::string& error);

}  // namespace WebUtils
