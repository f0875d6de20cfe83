#pragma once
// Folder and file names of a path as the settings, the key file and the INI layer use them.

#include <string>

// The folder part of path: "." for a bare name, "/" for a file in the root.
std::string FolderOf(const std::string& path);
// The part after the last '/', the whole path when there is none.
std::string FileNameOf(const std::string& path);
// Creates the folder and its missing parents, new ones private to the user (mode 0700). True when
// the folder exists afterwards; false when a part of the path is no folder or cannot be created.
bool MakeFolders(const std::string& folder);
