/*
 * Implements the general test helpers. They cover a self-removing temporary directory and a
 * polling wait. Two run code with fewer privileges: a thread without some capabilities, or a
 * forked child under another uid. Others give a scoped TZ change and whole-file reads and writes.
 * Each helper stands alone, and the peers build on TempDir, WaitUntil, ReadFile and WriteFile.
 */
#include "common/testsupport/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quorin::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // TMPDIR is used only when it is set and non-empty; mkdtemp replaces the six X's.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/quorin-test-XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  // The trailing slash lets callers append file names directly.
  path_ = templ + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restores the owner's full rights on the top directory, in case a test removed them, before
  // deleting the tree. Errors land in ec and are ignored.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step, const std::function<void()>& meanwhile) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    // One last check after the deadline counts a condition that came true during the final step.
    // With a zero timeout, the condition is still checked twice.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    // When given, meanwhile replaces the sleep, so the caller decides how each round waits.
    if (meanwhile)
      meanwhile();
    else
      std::this_thread::sleep_for(step);
  }
}

std::string BuiltProgram(const std::string& relativePath) {
  const char* dir = std::getenv("QUORIN_TEST_BIN_DIR");
  return std::string(dir ? dir : ".") + "/" + relativePath;
}

bool RunBoundByFilePermissions(const std::function<void()>& body) {
  // With these capabilities, root would pass every permission check, and tests of file modes would
  // never see a refusal.
  return RunWithoutCapabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}, body);
}

bool RunWithoutCapabilities(const std::vector<int>& capabilities,
                            const std::function<void()>& body) {
  bool dropped = false;
  // Capabilities belong to a thread; dropping them on a thread of its own
  // leaves the rest of the test process as it was.
  std::thread worker([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    // Each 32-bit word holds 32 capabilities, so capability 33 would be bit 1 of data[1]. Only the
    // effective set is cleared.
    for (int cap : capabilities) data[cap / 32].effective &= ~(1u << (cap % 32));
    if (::syscall(SYS_capset, &header, data) != 0) return;
    // body runs only when the drop took effect. dropped is read after join, so no lock is needed.
    dropped = true;
    body();
  });
  worker.join();
  return dropped;
}

bool RunAsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
               const std::function<std::string()>& body, std::string& output,
               std::chrono::milliseconds timeout) {
  output.clear();
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    output = "no pipe";
    return false;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    std::string text;
    int code = 0;
    // Groups come first, then gid, then uid, because once the uid is dropped the other two can no
    // longer be changed.
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 ||
        ::setuid(uid) != 0) {
      text = "could not become uid " + std::to_string(uid) + ": " + std::strerror(errno);
      code = 1;
    } else {
      text = body();
    }
    // The child's text reaches the parent through the pipe, and a write error drops the rest.
    // _exit then ends the child without the parent's exit handlers.
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(pipe[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(code);
  }
  ::close(pipe[1]);
  if (child < 0) {
    ::close(pipe[0]);
    output = "no child";
    return false;
  }
  // Read until the child closes its end, within the timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd p{pipe[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
    // n == 0 means the child's write end is closed. An error other than EINTR also ends the
    // reading.
    if (n > 0)
      output.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      ended = true;
  }
  ::close(pipe[0]);
  // A child still running at the deadline is killed, and waitpid reaps it in every case.
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!ended) output = "the child did not end";
  // True only when the pipe closed in time and the child exited with status 0. A failed switch of
  // ids exits with 1 and leaves its message in output.
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ZoneScope::ZoneScope(const char* zone) {
  // old_ stays empty when TZ was absent, so the destructor unsets TZ instead of restoring a value.
  if (const char* old = std::getenv("TZ")) old_ = old;
  setenv("TZ", zone, 1);
  // tzset makes the C library read TZ again now.
  tzset();
}

ZoneScope::~ZoneScope() {
  if (old_)
    setenv("TZ", old_->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened yields an empty string.
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::map<std::string, std::string> DirectorySnapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  // Only the top level is listed, keyed by file name. Anything that is not a regular file is
  // recorded as "<dir>".
  for (const auto& e : std::filesystem::directory_iterator(dir))
    files[e.path().filename().string()] =
        e.is_regular_file() ? ReadFile(e.path().string()) : std::string("<dir>");
  return files;
}

}  // namespace quorin::testing
