/*
 * Keeps one symbolic link per file being written, all in a single folder. Note adds a link and
 * Forget deletes it, and both find it through NoteOf, so they need the same spelling of the path.
 * RemoveLeftovers walks the folder, deletes the targets that pass IsTemporaryFile and clears the
 * links. KeepNotesIn has to come first, since with an empty folder the others do nothing.
 */
#include "shell/unfinished_saves.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <system_error>

#include "common/private_file.h"

namespace tessivane::shell::unfinished_saves {
namespace {

namespace fs = std::filesystem;

fs::path& NotesFolder() {
  static fs::path folder;  // the GTK main thread is the only one that saves files
  return folder;
}

// One note per temporary file, named by a digest of its path, so that notes never collide.
fs::path NoteOf(const std::string& temporary) {
  char* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, temporary.c_str(), -1);
  fs::path note = NotesFolder() / digest;
  g_free(digest);
  return note;
}

bool IsTemporaryFile(const fs::path& path) {
  static const std::regex kTemporaryName(R"(\..+\.[A-Za-z0-9]{6}\.part)");
  struct stat status {};
  // lstat looks at the entry itself, so a link bearing a temporary file's name is not a regular
  // file here and is refused.
  return path.is_absolute() && std::regex_match(path.filename().string(), kTemporaryName) &&
         lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == getuid();
}

}  // namespace

void KeepNotesIn(fs::path folder) { NotesFolder() = std::move(folder); }

void Note(const std::string& temporary) {
  if (NotesFolder().empty() || !private_file::MakeFolder(NotesFolder())) return;
  std::error_code ignored;
  fs::create_symlink(temporary, NoteOf(temporary), ignored);
}

void Forget(const std::string& temporary) {
  if (NotesFolder().empty()) return;
  std::error_code ignored;
  fs::remove(NoteOf(temporary), ignored);
}

std::vector<std::string> RemoveLeftovers() {
  std::vector<std::string> removed;
  std::error_code error;
  if (NotesFolder().empty()) return removed;
  for (const fs::directory_entry& note : fs::directory_iterator(NotesFolder(), error)) {
    if (note.is_symlink(error)) {
      const fs::path temporary = fs::read_symlink(note.path(), error);
      if (!error && IsTemporaryFile(temporary) && fs::remove(temporary, error)) {
        removed.push_back(temporary.string());
      }
    }
    // Removes the link and not its target, also when the target was refused or is already gone.
    fs::remove(note.path(), error);
  }
  return removed;
}

}  // namespace tessivane::shell::unfinished_saves
