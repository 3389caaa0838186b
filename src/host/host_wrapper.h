// Hosts that hand every call to another: one wrapper for each part of a
// host, and a HostWrapper made of the three. A host that changes one call
// (a test's that watches or fails it, the run's that catches its standard
// output) derives from the wrapper of its part and overrides only that; a
// HostWrapper takes each part from the host, or the part, it is given.
#pragma once

#include "host/host.h"

namespace orvane {

// Inheriting HostFiles virtually lets HostWrapper share one HostFiles base with Host, so these
// overrides also serve calls made through a Host reference. A call added to HostFiles needs its
// forward here too, or a wrapper would not pass it on.
class FilesWrapper : public virtual HostFiles {
 public:
  // Keeps a reference and owns nothing: `inner` must outlive the wrapper.
  explicit FilesWrapper(HostFiles& inner) : inner_files_(inner) {}

  OpenResult open_file(const std::string& path, Access access) override {
    return inner_files_.open_file(path, access);
  }
  OpenResult open_append(const std::string& path, unsigned mode) override {
    return inner_files_.open_append(path, mode);
  }
  int replace_file(const std::string& path, std::span<const std::uint8_t> data,
                   unsigned mode) override {
    return inner_files_.replace_file(path, data, mode);
  }
  // Forwarded apart from open_file: a derived class that makes open_file fail for update must
  // override this too if a run that only reads is to meet the same refusal.
  OpenResult write_access(const std::string& path) override {
    return inner_files_.write_access(path);
  }
  IdResult id_of(const std::string& path) override { return inner_files_.id_of(path); }
  bool exists(const std::string& path) override { return inner_files_.exists(path); }
  std::optional<std::vector<std::string>> list_dir(const std::string& path) override {
    return inner_files_.list_dir(path);
  }
  std::string current_dir() override { return inner_files_.current_dir(); }
  int change_dir(const std::string& path) override { return inner_files_.change_dir(path); }
  std::optional<std::string> real_path(const std::string& path) override {
    return inner_files_.real_path(path);
  }
  LockResult lock_directory(const std::string& path) override {
    return inner_files_.lock_directory(path);
  }
  std::optional<PathMode> mode_of(const std::string& path) override {
    return inner_files_.mode_of(path);
  }
  int make_dir(const std::string& path, unsigned mode,
               const std::optional<Account>& owner) override {
    return inner_files_.make_dir(path, mode, owner);
  }
  int remove_dir(const std::string& path) override { return inner_files_.remove_dir(path); }
  // The inner host fills `way` in place, so an override that answers without forwarding has to set
  // it itself.
  OpenResult open_walked(const std::string& path, std::vector<WalkedEntry>& way) override {
    return inner_files_.open_walked(path, way);
  }

 protected:
  // An override reaches the wrapped host through this; calling its own name again would recurse.
  HostFiles& inner_files_;
};

class ProcessWrapper : public virtual HostProcess {
 public:
  explicit ProcessWrapper(HostProcess& inner) : inner_process_(inner) {}

  std::optional<std::string> env(const std::string& name) override {
    return inner_process_.env(name);
  }
  std::optional<std::string> user_name(std::uint32_t uid) override {
    return inner_process_.user_name(uid);
  }
  std::optional<std::string> home_of(std::uint32_t uid) override {
    return inner_process_.home_of(uid);
  }
  std::uint32_t effective_uid() override { return inner_process_.effective_uid(); }
  std::optional<Account> owner_of(const std::string& path) override {
    return inner_process_.owner_of(path);
  }
  std::optional<Account> account_named(const std::string& name) override {
    return inner_process_.account_named(name);
  }
  // An override that does not forward leaves the inner process's account unchanged, and
  // effective_uid still asks that one.
  int become(const Account& account, const std::string& name) override {
    return inner_process_.become(account, name);
  }
  int stop_signal() override { return inner_process_.stop_signal(); }
  // Forwarded apart from monotonic_ms: an override that only skips the wait leaves the clock to
  // the inner host, so a loop with a deadline would spin until that clock reaches it. Simulated
  // time needs both overridden.
  void pause_ms(unsigned milliseconds) override { inner_process_.pause_ms(milliseconds); }
  std::uint64_t monotonic_ms() override { return inner_process_.monotonic_ms(); }
  std::int64_t utc_seconds() override { return inner_process_.utc_seconds(); }
  std::uint32_t process_id() override { return inner_process_.process_id(); }

 protected:
  HostProcess& inner_process_;
};

class ConsoleWrapper : public virtual HostConsole {
 public:
  explicit ConsoleWrapper(HostConsole& inner) : inner_console_(inner) {}

  // An override that keeps the text to itself must also decide what flush, out_failed and
  // console_errors do, since those otherwise speak of the inner console's stream.
  void out(std::string_view text) override { inner_console_.out(text); }
  void err_at(Priority priority, std::string_view text) override {
    inner_console_.err_at(priority, text);
  }
  bool out_is_terminal() override { return inner_console_.out_is_terminal(); }
  bool out_failed() override { return inner_console_.out_failed(); }
  void flush() override { inner_console_.flush(); }
  ConsoleErrors console_errors() override { return inner_console_.console_errors(); }
  bool console_utf8() override { return inner_console_.console_utf8(); }

 protected:
  HostConsole& inner_console_;
};

class HostWrapper : public Host, public FilesWrapper, public ProcessWrapper, public ConsoleWrapper {
 public:
  // A Host converts to each of the three parts, so one object serves for them all.
  explicit HostWrapper(Host& inner) : HostWrapper(inner, inner, inner) {}
  // The parts may be different objects: a class derived from FilesWrapper as `files`, with the
  // real host for the other two, changes file calls alone. All three must outlive this object.
  HostWrapper(HostFiles& files, HostProcess& process, HostConsole& console)
      : FilesWrapper(files), ProcessWrapper(process), ConsoleWrapper(console) {}
};

}  // namespace orvane
