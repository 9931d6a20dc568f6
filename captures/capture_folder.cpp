/*
 * Manages the folder that holds one SQLite file per capture. Ids from callers become paths through
 * FileOf, which refuses anything but a plain name. List opens each file afresh and keeps no cache,
 * and CloseLeftOpen and Evict work from its result. Deleting and trashing take the main file first
 * and its journal files after, so a failure leaves a capture together with its log.
 */
#include "captures/capture_folder.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <random>

namespace tessivane::captures {
namespace fs = std::filesystem;
namespace {

// A file that is missing or cannot be read counts as 0 bytes, since a capture often has no
// write-ahead log beside it.
std::int64_t SizeOf(const fs::path& file) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

// Appends to the whole name, as SQLite does: x.sqlite becomes x.sqlite-wal. Replacing the
// extension would give another name.
fs::path Beside(const fs::path& file, const char* suffix) {
  return fs::path(file.string() + suffix);
}

std::int64_t SizeOnDisk(const fs::path& file) {
  return SizeOf(file) + SizeOf(Beside(file, "-wal"));
}

// Errors are ignored because the journals are often absent. Call it only once the main file is
// gone, as the log may hold commits that the database does not have yet.
void RemoveJournals(const fs::path& file) {
  std::error_code ignored;
  fs::remove(Beside(file, "-wal"), ignored);
  fs::remove(Beside(file, "-shm"), ignored);
}

// Without a slash, the id cannot lead out of the folder when joined to it. Refusing a leading dot
// rules out "..", and hidden names with it.
bool IsPlainId(std::string_view id) {
  if (id.empty() || id.size() > 128 || id.front() == '.') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

Result<CaptureEntry> ReadEntry(const fs::path& file, std::string id) {
  Result<Database> db = Database::Open(file, Database::Mode::kReadOnly);
  if (!db) return db.error();
  Result<CaptureHeader> header = ReadHeader(*db);
  if (!header) return header.error();
  // seq counts 1, 2, 3 …, so the last one is the count, found in the index without a scan.
  Result<Statement> last = db->Prepare("SELECT coalesce(max(seq), 0) FROM messages");
  if (!last) return last.error();
  if (Result<bool> row = last->Step(); !row) return row.error();
  return CaptureEntry{std::move(id), std::move(header).value(), last->Int(0), SizeOnDisk(file)};
}

}  // namespace

// A relative or empty XDG_DATA_HOME is ignored in favour of HOME; with neither set, the base is
// /.local/share.
fs::path DefaultCaptureFolder() {
  const char* configured = std::getenv("XDG_DATA_HOME");
  fs::path base;
  if (configured != nullptr && fs::path(configured).is_absolute()) {
    base = configured;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home != nullptr ? home : "/") / ".local" / "share";
  }
  return base / "tessivane" / "captures";
}

Status CaptureFolder::Ensure() const {
  std::error_code error;
  fs::create_directories(folder_.parent_path(), error);
  // Parents get the default mode, while the folder itself is made by mkdir to have 0700 from the
  // start. A failure to make the parents is not checked above because mkdir then fails too. A
  // folder that already exists keeps its mode.
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST)
    return Error::FromErrno("cannot create the capture folder " + folder_.string());
  return Status::Ok();
}

// Checks the form of the id only, not whether the file exists.
Result<fs::path> CaptureFolder::FileOf(std::string_view id) const {
  if (!IsPlainId(id)) return Error("not a capture id");
  return folder_ / (std::string(id) + kSuffix);
}

std::string CaptureFolder::NewId(std::int64_t startedAt) const {
  // Milliseconds become whole seconds in UTC, so ids sort by start time as text: 999000 gives
  // 19700101-001639.
  const std::time_t seconds = static_cast<std::time_t>(startedAt / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  // One generator per thread, so concurrent calls share no state.
  static thread_local std::mt19937 random{std::random_device{}()};
  for (;;) {
    char id[64];
    std::snprintf(id, sizeof id, "capture-%s-%06x", stamp,
                  static_cast<unsigned>(random() & 0xffffff));
    std::error_code ignored;
    // Draws again while the name is taken. This does not reserve the id; CaptureFile::Create still
    // fails if the file has appeared in the meantime.
    if (!fs::exists(folder_ / (std::string(id) + kSuffix), ignored)) return id;
  }
}

std::vector<CaptureEntry> CaptureFolder::List(log::Logger& log) const {
  std::vector<CaptureEntry> entries;
  std::error_code error;
  // With an error code a missing folder yields an empty list instead of an exception.
  for (const fs::directory_entry& item : fs::directory_iterator(folder_, error)) {
    const fs::path& file = item.path();
    // Unfinished imports and journals drop out here: x.sqlite.part has the extension .part, and
    // x.sqlite-wal has .sqlite-wal.
    if (file.extension() != kSuffix || !item.is_regular_file(error)) continue;
    Result<CaptureEntry> entry = ReadEntry(file, file.stem().string());
    if (entry) {
      entries.push_back(std::move(entry).value());
    } else {
      log.Warning("Skipped the capture file " + file.filename().string() + ": " +
                  entry.error().message());
    }
  }
  std::sort(entries.begin(), entries.end(), [](const CaptureEntry& a, const CaptureEntry& b) {
    // Captures with the same start are ordered by id, so the order does not depend on how the
    // directory is read.
    if (a.header.startedAt != b.header.startedAt) return a.header.startedAt > b.header.startedAt;
    return a.id > b.id;
  });
  return entries;
}

Result<CaptureEntry> CaptureFolder::Read(std::string_view id) const {
  Result<fs::path> file = FileOf(id);
  if (!file) return file.error();
  std::error_code error;
  if (!fs::is_regular_file(*file, error)) return Error("there is no such capture");
  return ReadEntry(*file, std::string(id));
}

// Changes the name in the capture row; the id and the file name stay, so ids held elsewhere remain
// valid.
Status CaptureFolder::Rename(std::string_view id, const std::string& name) const {
  Result<fs::path> file = FileOf(id);
  if (!file) return file.error();
  Result<Database> db = Database::Open(*file, Database::Mode::kReadWrite);
  if (!db) return db.error();
  Result<Statement> update = db->Prepare("UPDATE capture SET name = ?");
  if (!update) return update.error();
  return update->Bind(1, name).Run();
}

Status CaptureFolder::Trash(std::string_view id) const {
  Result<fs::path> file = FileOf(id);
  if (!file) return file.error();
  {
    // Fold the write-ahead log in first, so the trashed file is whole on its own.
    Result<Database> db = Database::Open(*file, Database::Mode::kReadWrite);
    if (!db) return db.error();
    // TRUNCATE also empties the log, where PASSIVE could leave part of it behind. The block closes
    // the connection before the file is moved.
    if (Status folded = db->Execute("PRAGMA wal_checkpoint(TRUNCATE)"); !folded) return folded;
  }
  GFile* gfile = g_file_new_for_path(file->c_str());
  GError* error = nullptr;
  const bool trashed = g_file_trash(gfile, nullptr, &error);
  g_object_unref(gfile);
  if (!trashed) {
    // GLib sets `error` whenever it returns false. The message is copied into `failed` before the
    // GError is freed.
    Error failed("cannot move the capture to the trash: " + std::string(error->message));
    g_error_free(error);
    return failed;
  }
  RemoveJournals(*file);
  return Status::Ok();
}

Status CaptureFolder::Remove(std::string_view id) const {
  Result<fs::path> file = FileOf(id);
  if (!file) return file.error();
  std::error_code error;
  // remove also returns false for a file that was not there, without an error; that counts as
  // success, and leftover journals are still cleared.
  if (!fs::remove(*file, error) && error)
    return Error("cannot delete " + file->filename().string(), error);
  RemoveJournals(*file);
  return Status::Ok();
}

// A missing ended_at is the only sign of a capture left open, so one still being recorded would be
// closed as well. Call this before recording starts.
std::vector<std::string> CaptureFolder::CloseLeftOpen(log::Logger& log) const {
  std::vector<std::string> closed;
  for (const CaptureEntry& entry : List(log)) {
    if (entry.header.endedAt) continue;
    Result<CaptureFile> file = CaptureFile::Open(folder_ / (entry.id + kSuffix));
    // A failed open is turned into the same result type, so both kinds of failure end in the one
    // warning below.
    Result<bool> wasOpen = file ? file->CloseIfLeftOpen() : Result<bool>(file.error());
    if (!wasOpen) {
      log.Warning("Could not close the capture " + entry.id + ": " + wasOpen.error().message());
    } else if (*wasOpen) {
      closed.push_back(entry.id);
    }
  }
  return closed;
}

std::vector<std::string> CaptureFolder::Evict(std::int64_t budget,
                                              std::span<const std::string> keep,
                                              log::Logger& log) const {
  std::vector<CaptureEntry> entries = List(log);
  // Open and kept captures count towards the total although they cannot be deleted, so the result
  // may stay above the budget. With sizes 50, 30 and 40 from newest to oldest and a budget of 100,
  // the total of 120 falls to 80 after the oldest goes, and the loop stops.
  std::int64_t total = 0;
  for (const CaptureEntry& entry : entries) total += entry.size;
  std::vector<std::string> evicted;
  // Oldest first: the list is newest first.
  for (auto entry = entries.rbegin(); entry != entries.rend() && total > budget; ++entry) {
    if (!entry->header.endedAt || std::ranges::find(keep, entry->id) != keep.end()) continue;
    if (Status removed = Remove(entry->id); !removed) {
      log.Warning("Could not delete the capture " + entry->id + ": " + removed.error().message());
      // The total stays as it was, so the next newer capture is tried in its place.
      continue;
    }
    total -= entry->size;
    evicted.push_back(entry->id);
  }
  return evicted;
}

// Goes by name alone, so it must not run while an import is in progress, whose files it would
// delete.
void CaptureFolder::RemoveLeftoverParts() const {
  std::error_code error;
  for (const fs::directory_entry& item : fs::directory_iterator(folder_, error)) {
    const std::string name = item.path().filename().string();
    if (name.ends_with(kPartSuffix) || name.ends_with(std::string(kPartSuffix) + "-wal") ||
        name.ends_with(std::string(kPartSuffix) + "-shm")) {
      std::error_code ignored;
      fs::remove(item.path(), ignored);
    }
  }
}

}  // namespace tessivane::captures
