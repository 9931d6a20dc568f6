#pragma once
// Files being saved are written under a hidden temporary name beside the chosen one (see
// part_file.h) and removed when the save fails or the program quits. A program that is killed or
// crashes cannot remove them then, so each is noted while it is written, as a symbolic link to it
// in a folder of the program's state, and the next start removes the ones still there.

#include <filesystem>
#include <string>
#include <vector>

namespace tessivane::shell::unfinished_saves {

// Where the notes are kept from now on: `folder`, made when first needed; empty keeps none.
void KeepNotesIn(std::filesystem::path folder);

// Notes `temporary` as a file being written, until Forget(temporary).
void Note(const std::string& temporary);
void Forget(const std::string& temporary);

// Removes the temporary files that the notes name and that are still there, and the notes. Only a
// regular file of this user with a temporary file's name (".<name>.XXXXXX.part") is removed: a
// note changed to point elsewhere removes nothing. Returns the files removed.
std::vector<std::string> RemoveLeftovers();

}  // namespace tessivane::shell::unfinished_saves
