#include "platform/cups/cups_spooler.h"

#include <cups/cups.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>

namespace quorin {
namespace {

constexpr int kMaxCountedJobs = 1000;

// Gives up on a server that stays silent past the connection's timeout.
int GiveUp(http_t*, void*) {
  return 0;
}

// Why plain connections to the server's addresses fail, as the last one
// saw it (ECONNREFUSED, ETIMEDOUT, ...); 0 when one connects or the name
// has no address.
int ConnectError(const std::string& server, int port, int timeoutMs) {
  http_addrlist_t* list = httpAddrGetList(server.c_str(), AF_UNSPEC, std::to_string(port).c_str());
  int error = 0;
  for (http_addrlist_t* a = list; a; a = a->next) {
    const int fd = ::socket(a->addr.addr.sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = errno;
      continue;
    }
    error = ::connect(fd, &a->addr.addr, static_cast<socklen_t>(httpAddrLength(&a->addr))) == 0
                ? 0
                : errno;
    if (error == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      socklen_t len = sizeof error;
      if (::poll(&p, 1, timeoutMs) <= 0)
        error = ETIMEDOUT;
      else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
        error = errno;
    }
    ::close(fd);
    if (error == 0) break;
  }
  httpAddrFreeList(list);
  return error;
}

struct THttp {
  http_t* http = nullptr;
  THttp() = default;
  THttp(const THttp&) = delete;
  THttp& operator=(const THttp&) = delete;
  ~THttp() { Reset(); }
  void Reset() {
    if (http) httpClose(http);
    http = nullptr;
  }
};

// A document opened on a printer. The print job itself is created with the
// first bytes, so a document that stays open for hours (the writer keeps one
// ready for its first line) holds no connection that the server could time
// out, and closing one that never got a byte prints no empty page.
struct TDocument {
  std::string printer;
  std::string name;
  THttp conn;
  int jobId = 0;
};

class TCupsSpooler final : public TRawPrinterSpooler {
 public:
  explicit TCupsSpooler(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  int RawPrinterOpen(const std::string& printerName, const std::string& /*outputFile*/,
                     const std::string& documentName) override {
    THttp conn;
    if (!Connect(conn) || !CheckAccepting(conn.http, printerName)) return kNoPrinterHandle;
    const int handle = nextHandle_++;
    TDocument& doc = docs_[handle];
    doc.printer = printerName;
    doc.name = documentName;
    return handle;
  }

  int RawPrinterWrite(int handle, const char* buffer, size_t count) override {
    auto it = docs_.find(handle);
    if (it == docs_.end()) return Fail("no open document");
    if (count == 0) return 1;
    TDocument& doc = it->second;
    if (doc.jobId == 0 && !StartJob(doc)) return -1;
    if (cupsWriteRequestData(doc.conn.http, buffer, count) != HTTP_STATUS_CONTINUE)
      return Fail(Printer(doc.printer) + Reason(doc.conn.http));
    return 1;
  }

  int RawPrinterClose(int handle) override {
    auto it = docs_.find(handle);
    if (it == docs_.end()) return Fail("no open document");
    int result = 1;
    TDocument& doc = it->second;
    if (doc.jobId != 0 && cupsFinishDocument(doc.conn.http, doc.printer.c_str()) != IPP_STATUS_OK)
      result = Fail(Printer(doc.printer) + Reason(doc.conn.http));
    docs_.erase(it);
    return result;
  }

  int PrinterJobCount(const std::string& printerName) override {
    THttp conn;
    if (!Connect(conn) || !Known(conn.http, printerName)) return -1;
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(conn.http, &jobs, printerName.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
    cupsFreeJobs(std::max(n, 0), jobs);
    if (n < 0) return Fail(Printer(printerName) + Reason(conn.http));
    return std::min(n, kMaxCountedJobs);
  }

  std::vector<std::string> PrinterNames() override {
    std::vector<std::string> names;
    THttp conn;
    if (!Connect(conn)) return names;
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    static const char* const kWanted[] = {"printer-name"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr,
                  kWanted);
    ipp_t* response = cupsDoRequest(conn.http, request, "/");
    for (ipp_attribute_t* a = ippFindAttribute(response, "printer-name", IPP_TAG_NAME); a;
         a = ippFindNextAttribute(response, "printer-name", IPP_TAG_NAME))
      names.emplace_back(ippGetString(a, 0, nullptr));
    ippDelete(response);
    return names;
  }

  std::string LastError() const override { return lastError_; }

 private:
  static std::string Printer(const std::string& name) { return "printer \"" + name + "\": "; }

  // Why the last exchange on http failed: what the connection saw when no
  // answer came (libcups then leaves its last status, often "successful-ok"),
  // else what the server answered.
  static std::string Reason(http_t* http) {
    const int error = http ? httpError(http) : 0;
    if (error != 0) return std::strerror(error);
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) return cupsLastErrorString();
    return "no answer from the print server";
  }

  int Fail(std::string text) {
    lastError_ = std::move(text);
    return -1;
  }

  bool Connect(THttp& conn) {
    // Follow the configuration as it is now (CUPS_SERVER, client.conf), not
    // as libcups cached it on this thread's first call.
    cupsSetServer(nullptr);
    const std::string server = cupsServer();
    const int port = ippPort();
    const int timeoutMs = static_cast<int>(timeout_.count());
    // Made unconnected and connected here, so a failed connection is still
    // there to say why.
    conn.http =
        httpConnect2(server.c_str(), port, nullptr, AF_UNSPEC, cupsEncryption(), 1, 0, nullptr);
    if (!conn.http || httpReconnect2(conn.http, timeoutMs, nullptr) != 0) {
      int error = conn.http ? httpError(conn.http) : errno;
      // libcups sums a refused connection up as "Host is down"; the
      // connection's own reason comes from one more attempt of our own,
      // unless the first already took the whole time.
      if (error != ETIMEDOUT) {
        const int own = ConnectError(server, port, timeoutMs);
        if (own != 0) error = own;
      }
      conn.Reset();
      Fail("print server " + server + " cannot be reached: " + std::strerror(error));
      return false;
    }
    httpSetTimeout(conn.http, static_cast<double>(timeout_.count()) / 1000.0, GiveUp, nullptr);
    return true;
  }

  // Asks the server for the printer itself (not through the destination
  // list, which also looks up the default printer and waits a minute for a
  // server that does not answer). False when the printer is unknown.
  bool Known(http_t* http, const std::string& printerName, bool* accepting = nullptr) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", printerName.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    static const char* const kWanted[] = {"printer-is-accepting-jobs"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr,
                  kWanted);
    ipp_t* response = cupsDoRequest(http, request, "/");
    const ipp_status_t status = cupsLastError();
    bool known = response && status < IPP_STATUS_ERROR_BAD_REQUEST;
    if (known && accepting) {
      ipp_attribute_t* a = ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
      *accepting = !a || ippGetBoolean(a, 0);
    }
    ippDelete(response);
    if (!known)
      Fail(Printer(printerName) + (status == IPP_STATUS_ERROR_NOT_FOUND && httpError(http) == 0
                                       ? std::string("not known to the print server")
                                       : Reason(http)));
    return known;
  }

  bool CheckAccepting(http_t* http, const std::string& printerName) {
    bool accepting = true;
    if (!Known(http, printerName, &accepting)) return false;
    if (!accepting) Fail(Printer(printerName) + "not accepting jobs");
    return accepting;
  }

  bool StartJob(TDocument& doc) {
    if (!Connect(doc.conn)) return false;
    doc.jobId = cupsCreateJob(doc.conn.http, doc.printer.c_str(), doc.name.c_str(), 0, nullptr);
    if (doc.jobId == 0) {
      Fail(Printer(doc.printer) + Reason(doc.conn.http));
      doc.conn.Reset();
      return false;
    }
    if (cupsStartDocument(doc.conn.http, doc.printer.c_str(), doc.jobId, doc.name.c_str(),
                          CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
      Fail(Printer(doc.printer) + Reason(doc.conn.http));
      cupsCancelJob2(doc.conn.http, doc.printer.c_str(), doc.jobId, 0);
      doc.jobId = 0;
      doc.conn.Reset();
      return false;
    }
    return true;
  }

  const std::chrono::milliseconds timeout_;
  std::map<int, TDocument> docs_;
  int nextHandle_ = 1;
  std::string lastError_;
};

}  // namespace

std::unique_ptr<TRawPrinterSpooler> NewCupsSpooler(std::chrono::milliseconds timeout) {
  return std::make_unique<TCupsSpooler>(timeout);
}

}  // namespace quorin
