/*
 * Takes each device request through up to two stages: file work on a single worker thread, then
 * keyring work and the reply on the main context the service was made on. An Exchange carries one
 * request and its growing answer; it crosses between stages as a raw pointer, and the receiving
 * stage takes ownership back. The service and the exchanges hold Shared together, so a worker that
 * outlives the service still finds its state. Closing first forbids replies and further file work,
 * then waits a bounded time for the worker.
 */
#include "devices/device_service.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "devices/device_json.h"
#include "devices/device_request.h"

namespace tessivane::devices {

namespace {

// How long closing waits for file work under way (a disk that does not answer, say).
constexpr std::chrono::seconds kCloseWait{1};

nlohmann::json CommandsToJson(const std::vector<Command>& commands) {
  nlohmann::json list = nlohmann::json::array();
  for (const Command& command : commands) list.push_back(CommandToJson(command));
  return list;
}

nlohmann::json SentMessagesToJson(const std::vector<SentMessage>& recent) {
  nlohmann::json list = nlohmann::json::array();
  for (const SentMessage& sent : recent) list.push_back(SentMessageToJson(sent));
  return list;
}

}  // namespace

// Lives until the last exchange lets go of it, which may be after the service is gone. Most fields
// belong to one thread, as noted beside them; pending is shared between both and guarded by the
// mutex.
struct DeviceService::Shared {
  // The store is given the address of closing, so closing has to stay declared before store: it is
  // then made first and destroyed last. The context comes with a reference of its own, which the
  // destructor gives back.
  Shared(const std::filesystem::path& folder, log::Logger& log)
      : store(folder, log, DeviceStore::Now, &closing),
        openTabs(folder, log),
        log(log),
        context(g_main_context_ref_thread_default()) {}
  ~Shared() { g_main_context_unref(context); }

  std::atomic<bool> closing = false;  // set once, on the main context; read on the worker
  DeviceStore store;                  // touched only on the worker thread
  OpenTabsFile openTabs;              // likewise
  log::Logger& log;
  GMainContext* context;  // where replies and keyring calls run
  SecretStore* secrets;   // valid while open
  bool open = true;       // read and written on the main context only

  // The requests handed to the worker and not yet done with it.
  std::mutex mutex;
  std::condition_variable idle;
  int pending = 0;
};

// One request on its way: file work on the worker, then keyring work and the reply at home.
class DeviceService::Exchange {
 public:
  Exchange(std::shared_ptr<Shared> shared, DeviceRequest request, Reply reply)
      : shared_(std::move(shared)), request_(std::move(request)), reply_(std::move(reply)) {}

  // Takes over the exchange. A get-secret request needs no file, so it goes straight to the
  // keyring and is not counted in pending.
  static void Start(std::unique_ptr<Exchange> exchange, GThreadPool* worker) {
    if (exchange->request_.verb == Verb::kGetSecret) return ReadSecret(std::move(exchange));
    {
      // Counted before the push; otherwise the worker could finish and count down first, taking
      // pending below zero.
      std::lock_guard lock(exchange->shared_->mutex);
      ++exchange->shared_->pending;
    }
    g_thread_pool_push(worker, exchange.release(), nullptr);
  }

  // On the worker thread.
  static void RunFileWork(gpointer data, gpointer) {
    std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(data));
    Shared& shared = *exchange->shared_;
    // Once closing is set, queued requests skip their file work but still count down, so the
    // destructor in effect waits only for the one under way.
    if (!shared.closing) exchange->DoFileWork();
    {
      std::lock_guard lock(shared.mutex);
      --shared.pending;
    }
    shared.idle.notify_all();
    // From here OnFileWorkDone owns the exchange, possibly already on the other thread, so nothing
    // may touch it after the call.
    Exchange* handed = exchange.release();
    g_main_context_invoke_full(handed->shared_->context, G_PRIORITY_DEFAULT, OnFileWorkDone, handed,
                               nullptr);
  }

 private:
  // Runs the verb against the files and leaves the outcome in fileStatus_, with no reply and no
  // keyring call, as those belong to the main context. Save and rename leave only device_, from
  // which SetDeviceAnswer builds the answer later; the other verbs fill answer_ here.
  void DoFileWork() {
    DeviceStore& store = shared_->store;
    switch (request_.verb) {
      case Verb::kList: {
        Result<std::vector<Device>> devices = store.List();
        if (devices) {
          nlohmann::json list = nlohmann::json::array();
          for (const Device& device : *devices) list.push_back(DeviceToJson(device));
          answer_ = {{"devices", std::move(list)}};
        }
        fileStatus_ = devices ? Status::Ok() : Status(devices.error());
        break;
      }
      case Verb::kSave: {
        Result<DeviceStore::Remembered> remembered = store.Remember(request_.key);
        if (remembered) {
          device_ = remembered->device;
          // Carried along because only the main context may use the keyring to remove these
          // devices' secrets.
          forgotten_ = remembered->forgotten;
        }
        fileStatus_ = remembered ? Status::Ok() : Status(remembered.error());
        break;
      }
      case Verb::kRemove: {
        Result<bool> removed = store.Forget(request_.key);
        if (removed) answer_ = {{"removed", *removed}};
        fileStatus_ = removed ? Status::Ok() : Status(removed.error());
        break;
      }
      case Verb::kRename: {
        Result<std::optional<Device>> renamed = store.Rename(request_.key, request_.name);
        // The store reports an unknown device as an empty optional, which becomes an error here.
        // Remove and delete-command differ: there an unknown device gives "removed": false and the
        // request succeeds.
        if (renamed && !*renamed) renamed = Error("there is no such device");
        if (renamed) device_ = **renamed;
        fileStatus_ = renamed ? Status::Ok() : Status(renamed.error());
        break;
      }
      case Verb::kCommands: {
        Result<Device> device = store.Commands(request_.key);
        if (device) {
          answer_ = {{"commands", CommandsToJson(device->commands)},
                     {"recent", SentMessagesToJson(device->recent)}};
        }
        fileStatus_ = device ? Status::Ok() : Status(device.error());
        break;
      }
      case Verb::kSaveCommand: {
        Result<Command> saved = store.SaveCommand(request_.key, request_.command);
        if (saved) answer_ = {{"command", CommandToJson(*saved)}};
        fileStatus_ = saved ? Status::Ok() : Status(saved.error());
        break;
      }
      case Verb::kRenameCommand: {
        Result<Command> renamed =
            store.RenameCommand(request_.key, request_.name, request_.newName);
        if (renamed) answer_ = {{"command", CommandToJson(*renamed)}};
        fileStatus_ = renamed ? Status::Ok() : Status(renamed.error());
        break;
      }
      case Verb::kDeleteCommand: {
        Result<bool> removed = store.DeleteCommand(request_.key, request_.name);
        if (removed) answer_ = {{"removed", *removed}};
        fileStatus_ = removed ? Status::Ok() : Status(removed.error());
        break;
      }
      case Verb::kRecordSent: {
        Result<std::vector<SentMessage>> recent =
            store.RecordSent(request_.key, request_.command.message);
        if (recent) answer_ = {{"recent", SentMessagesToJson(*recent)}};
        fileStatus_ = recent ? Status::Ok() : Status(recent.error());
        break;
      }
      case Verb::kLoadTabs: answer_ = OpenTabsToJson(shared_->openTabs.Load()); break;
      case Verb::kSaveTabs: fileStatus_ = shared_->openTabs.Save(request_.tabs); break;
      // Start sends this verb elsewhere; the case only completes the switch.
      case Verb::kGetSecret: break;
    }
    // A file moved aside, entries dropped, a file left alone: the page says so.
    if (std::string problem = store.TakeProblem(); !problem.empty() && fileStatus_) {
      // Taking the problem clears it even when the file work failed, so it cannot turn up in a
      // later request's answer.
      answer_["problem"] = std::move(problem);
    }
  }

  // May run after the service is destroyed, since the call waits in the main context's queue. The
  // secrets pointer is then no longer valid, so the exchange is dropped without a reply. It runs
  // once per exchange, hence G_SOURCE_REMOVE on each path.
  static gboolean OnFileWorkDone(gpointer data) {
    std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(data));
    if (!exchange->shared_->open) return G_SOURCE_REMOVE;
    if (!exchange->fileStatus_) {
      exchange->Fail("device list: " + exchange->fileStatus_.error().message());
      return G_SOURCE_REMOVE;
    }
    // Comes after the check for failure, so secrets are removed only for devices that are really
    // off the saved list. Only save fills forgotten_.
    exchange->ForgetSecretsOfForgotten();
    switch (exchange->request_.verb) {
      case Verb::kSave: SaveSecret(std::move(exchange)); break;
      case Verb::kRemove: ForgetSecret(std::move(exchange)); break;
      case Verb::kRename: Relabel(std::move(exchange)); break;
      default: exchange->Answer();
    }
    return G_SOURCE_REMOVE;
  }

  // Devices pushed out by the bound lose their secrets too.
  void ForgetSecretsOfForgotten() {
    for (const DeviceKey& key : forgotten_) {
      // The callback holds the shared state and not the exchange, because the reply does not wait
      // for it and the exchange may be gone by then. A failure is only logged.
      shared_->secrets->Forget(key, [shared = shared_](Status forgotten) {
        if (!forgotten) shared->log.Warning(forgotten.error().message());
      });
    }
  }

  static void SaveSecret(std::unique_ptr<Exchange> exchange) {
    SetDeviceAnswer(*exchange);
    // Without a secret the keyring is not touched, so this reply has no "keyring" field.
    if (exchange->request_.secret.empty()) return exchange->Answer();
    // The callback now carries the exchange as a raw pointer and Finished frees it, so each path
    // from here must reach Finished exactly once.
    Exchange* self = exchange.release();
    self->shared_->secrets->Save(self->device_.key, self->device_.name, self->request_.secret,
                                 [self](Status saved) { Finished(self, saved); });
  }

  static void ForgetSecret(std::unique_ptr<Exchange> exchange) {
    Exchange* self = exchange.release();
    // Uses the request's key, because remove leaves device_ unset. The keyring is asked even when
    // the list held no such device.
    self->shared_->secrets->Forget(self->request_.key,
                                   [self](Status forgotten) { Finished(self, forgotten); });
  }

  // The keyring entry's label carries the name, so a rename stores the secret again.
  static void Relabel(std::unique_ptr<Exchange> exchange) {
    SetDeviceAnswer(*exchange);
    Exchange* self = exchange.release();
    self->shared_->secrets->Read(
        self->device_.key, [self](Result<std::optional<std::string>> secret) {
          // Nothing to store again: a failed read is reported as "keyring": false, while a device
          // that merely has no secret gives true.
          if (!secret || !*secret)
            return Finished(self, secret ? Status::Ok() : Status(secret.error()));
          self->shared_->secrets->Save(self->device_.key, self->device_.name, **secret,
                                       [self](Status saved) { Finished(self, saved); });
        });
  }

  static void ReadSecret(std::unique_ptr<Exchange> exchange) {
    Exchange* self = exchange.release();
    self->shared_->secrets->Read(self->request_.key,
                                 [self](Result<std::optional<std::string>> secret) {
                                   // The secret is null both when there is none and when the
                                   // keyring failed; "keyring" tells the two apart, true for the
                                   // first and false for the second.
                                   self->answer_ = {{"secret", nullptr}};
                                   if (secret && *secret) self->answer_["secret"] = **secret;
                                   Finished(self, secret ? Status::Ok() : Status(secret.error()));
                                 });
  }

  static void SetDeviceAnswer(Exchange& exchange) {
    exchange.answer_ = {{"device", DeviceToJson(exchange.device_)}};
  }

  // After the keyring's part: a keyring that could not be used is no failure of the request.
  static void Finished(Exchange* self, Status keyring) {
    // Takes back the exchange released before the keyring call, and frees it once the reply is
    // given.
    std::unique_ptr<Exchange> exchange(self);
    if (!keyring)
      exchange->shared_->log.Warning("The keyring is not available: " + keyring.error().message());
    exchange->answer_["keyring"] = keyring.ok();
    exchange->Answer();
  }

  void Answer() { reply_(answer_.dump()); }

  void Fail(const std::string& message) {
    shared_->log.Warning("A device request failed: " + message);
    reply_(Error(message));
  }

  std::shared_ptr<Shared> shared_;
  DeviceRequest request_;
  Reply reply_;
  Status fileStatus_;
  Device device_;
  std::vector<DeviceKey> forgotten_;
  nlohmann::json answer_ = nlohmann::json::object();
};

// The pool has one thread, so file requests run one after another and the store and the tabs file
// need no mutex within the process.
DeviceService::DeviceService(std::filesystem::path folder, std::string schemaName, log::Logger& log,
                             std::chrono::milliseconds keyringTimeLimit)
    : shared_(std::make_shared<Shared>(std::move(folder), log)),
      secrets_(std::move(schemaName), keyringTimeLimit),
      worker_(g_thread_pool_new(Exchange::RunFileWork, nullptr, 1, FALSE, nullptr)) {
  shared_->secrets = &secrets_;
}

// Never waits long for a worker that is stuck: the program's end must not hang on the disk.
DeviceService::~DeviceService() {
  // Both flags are set before the wait: open stops replies and use of the keyring, closing makes
  // the worker pass over queued work.
  shared_->open = false;
  shared_->closing = true;
  std::unique_lock lock(shared_->mutex);
  // Only file work is counted; exchanges that are waiting for the keyring do not hold up the end.
  const bool idle =
      shared_->idle.wait_for(lock, kCloseWait, [this] { return shared_->pending == 0; });
  lock.unlock();
  if (!idle)
    shared_->log.Warning("The device list's file work did not end in time; not waiting for it");
  // Not waiting: a stuck worker ends on its own, holding the shared state it needs.
  g_thread_pool_free(worker_, TRUE, idle ? TRUE : FALSE);
}

void DeviceService::Handle(std::string_view text, Reply reply) {
  Answer(ParseDeviceRequest(text), std::move(reply));
}

void DeviceService::Handle(Verb verb, const nlohmann::json& request, Reply reply) {
  Answer(ReadDeviceRequest(verb, request), std::move(reply));
}

// Both Handle overloads end here. A request that did not parse is answered at once, before Handle
// returns, so a caller must be ready for its reply to run inside the call.
void DeviceService::Answer(Result<DeviceRequest> request, Reply reply) {
  if (!request) {
    shared_->log.Warning("Refused a device request: " + request.error().message());
    reply(request.error());
    return;
  }
  Exchange::Start(std::make_unique<Exchange>(shared_, std::move(request).value(), std::move(reply)),
                  worker_);
}

}  // namespace tessivane::devices
