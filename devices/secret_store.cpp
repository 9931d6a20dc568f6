/*
 * Keeps one secret per device through libsecret's asynchronous calls. Save, Read and Forget each
 * create a Call through Begin, pass it to libsecret as user data and return; the matching static
 * callback collects the result, and Finish reports it and deletes the Call. The store lists its
 * calls in calls_ and each Call points back, so the destructor can detach those still under way.
 */
#include "devices/secret_store.h"

#include <utility>

namespace tessivane::devices {
namespace {

// The attributes that find a device's entry; the schema names their types.
GHashTable* AttributesOf(const DeviceKey& key) {
  // The names are literals and get no destroy function; the values are copies the table frees.
  GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  g_hash_table_insert(attributes, const_cast<char*>("platform"), g_strdup(key.platform.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), g_strdup(key.account.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("uuid"), g_strdup(key.uuid.c_str()));
  return attributes;
}

// Takes over `error` and frees it after copying its text, so the caller must not use its pointer
// again.
Error SecretServiceError(const char* operation, GError* error) {
  std::string message = std::string(operation) + " in the keyring: ";
  message += error != nullptr ? error->message : "unknown failure";
  g_clear_error(&error);
  return Error(message);
}

}  // namespace

// One call to the Secret Service: its own cancellable, its time limit, and what to run at the end.
class SecretStore::Call {
 public:
  // Begin's callers set one of `done` and `found` and leave the other null; each On... callback
  // runs the one its operation was given.
  Call(SecretStore* store, Done done, Found found)
      : store_(store), done_(std::move(done)), found_(std::move(found)) {
    cancellable_ = g_cancellable_new();
    // The limit is in milliseconds: the default 60 s becomes 60000.
    timer_ = g_timeout_add(static_cast<guint>(store->timeLimit_.count()), OnTimeLimit, this);
  }
  ~Call() {
    if (timer_ != 0) g_source_remove(timer_);
    g_object_unref(cancellable_);
  }

  GCancellable* cancellable() const { return cancellable_; }
  // The store is going: the call ends without running its callback.
  void Abandon() {
    // Cleared before the cancel, so that Finish sees the store gone. The Call itself lives on
    // until libsecret's callback.
    store_ = nullptr;
    g_cancellable_cancel(cancellable_);
  }

  static void OnStored(GObject*, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    const bool stored = secret_password_store_finish(result, &error);
    Finish(
        self,
        [&](Call& call) {
          call.done_(stored ? Status::Ok() : Status(SecretServiceError("storing a secret", error)));
        },
        error);
  }
  static void OnLookedUp(GObject*, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_finish(result, &error);
    Finish(
        self,
        [&](Call& call) {
          if (error != nullptr) return call.found_(SecretServiceError("reading a secret", error));
          std::optional<std::string> found;
          // Null without an error means no matching entry, reported as an empty optional.
          if (secret != nullptr) found = std::string(secret);
          call.found_(std::move(found));
        },
        error);
    secret_password_free(secret);  // wipes the copy in memory
  }
  static void OnCleared(GObject*, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    secret_password_clear_finish(result, &error);
    Finish(
        self,
        [&](Call& call) {
          // Judged by the error alone: the finish call also returns false when there was nothing
          // to remove.
          call.done_(error == nullptr ? Status::Ok()
                                      : Status(SecretServiceError("removing a secret", error)));
        },
        error);
  }

 private:
  // Runs `report` unless the store is gone, then ends the call.
  template <typename Report>
  static void Finish(gpointer self, Report report, GError*& error) {
    std::unique_ptr<Call> call(static_cast<Call*>(self));
    if (call->store_ == nullptr) {
      g_clear_error(&error);
      return;
    }
    // Taken out before the report, so a callback that destroys the store does not have this Call
    // abandoned while it runs.
    call->store_->calls_.erase(call.get());
    // A cancel by the timer would read as a plain cancellation. A result that arrived without an
    // error stands, even after the limit.
    if (call->timedOut_ && error != nullptr) {
      g_clear_error(&error);
      error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT,
                                  "no answer in time (is the keyring locked?)");
    }
    report(*call);
  }

  static gboolean OnTimeLimit(gpointer self) {
    auto* call = static_cast<Call*>(self);
    // Returning G_SOURCE_REMOVE ends the source, so the destructor must not remove it again.
    call->timer_ = 0;
    call->timedOut_ = true;
    g_cancellable_cancel(call->cancellable_);
    return G_SOURCE_REMOVE;
  }

  SecretStore* store_;
  Done done_;
  Found found_;
  GCancellable* cancellable_ = nullptr;
  guint timer_ = 0;
  bool timedOut_ = false;
};

std::string SecretLabel(const std::string& deviceName) { return "Tessivane: " + deviceName; }

// These attribute names must match the ones AttributesOf inserts.
SecretStore::SecretStore(std::string schemaName, std::chrono::milliseconds timeLimit)
    : schema_(secret_schema_new(schemaName.c_str(), SECRET_SCHEMA_NONE, "platform",
                                SECRET_SCHEMA_ATTRIBUTE_STRING, "account",
                                SECRET_SCHEMA_ATTRIBUTE_STRING, "uuid",
                                SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr)),
      timeLimit_(timeLimit) {}

SecretStore::~SecretStore() {
  // Abandon leaves calls_ unchanged, which keeps this loop valid.
  for (Call* call : calls_) call->Abandon();
  secret_schema_unref(schema_);
}

SecretStore::Call* SecretStore::Begin(Done done, Found found) {
  Call* call = new Call(this, std::move(done), std::move(found));
  calls_.insert(call);
  return call;
}

void SecretStore::Save(const DeviceKey& key, const std::string& name, const std::string& secret,
                       Done done) {
  Call* call = Begin(std::move(done), nullptr);
  GHashTable* attributes = AttributesOf(key);
  secret_password_storev(schema_, attributes, SECRET_COLLECTION_DEFAULT, SecretLabel(name).c_str(),
                         secret.c_str(), call->cancellable(), Call::OnStored, call);
  g_hash_table_unref(attributes);
}

void SecretStore::Read(const DeviceKey& key, Found found) {
  Call* call = Begin(nullptr, std::move(found));
  GHashTable* attributes = AttributesOf(key);
  secret_password_lookupv(schema_, attributes, call->cancellable(), Call::OnLookedUp, call);
  g_hash_table_unref(attributes);
}

void SecretStore::Forget(const DeviceKey& key, Done done) {
  Call* call = Begin(std::move(done), nullptr);
  GHashTable* attributes = AttributesOf(key);
  secret_password_clearv(schema_, attributes, call->cancellable(), Call::OnCleared, call);
  g_hash_table_unref(attributes);
}

}  // namespace tessivane::devices
