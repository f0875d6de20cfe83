#pragma once
// Files the program writes out for the user (the loader manual, download files): whole or not at all;
// the private ones in a folder of the user's own, never through a link someone planted.

#include <cstdint>
#include <span>
#include <string>

// The program's per-user cache folder: $XDG_CACHE_HOME/quimbo, else $HOME/.cache/quimbo (an unset or
// relative XDG_CACHE_HOME is ignored, as the XDG rules say). Empty when neither is usable.
std::string UserCacheFolder();

// Writes bytes as the file `name` in `folder`. The folder is created (mode 0700) when missing and must
// then be a real directory owned by this user that nobody else may write; a link or a foreign folder
// is refused. The bytes go to a new temporary file in that folder, are synced and renamed over the
// name, so a reader sees the old file or the new one whole, and a link planted at the name is replaced,
// not followed. The file gets mode 0600. False, with the reason in error, on any failure; nothing is
// left behind then.
bool ReplacePrivateFile(const std::string& folder, const std::string& name, std::span<const uint8_t> bytes,
                        std::string* error = nullptr);

// Writes bytes as the file at path, whole or not at all: a temporary file in the same folder, synced
// and renamed over path (mode 0666 less the umask). On any failure the file that stood at path stays
// as it was, nothing is left behind, and error says why.
bool ReplaceFile(const std::string& path, std::span<const uint8_t> bytes, std::string* error = nullptr);
