// Spool files as the writer writes them, for the relay tests.
#pragma once

#include <string>
#include <vector>

#include "common/mailspool.h"

namespace quorin::testing {

// Builds one spool file, line by line, in the writer's order: nineteen header lines, the last of
// which holds the body line count, then the body lines.
inline std::vector<std::string> SpoolFileLines(const std::string& host, const std::string& port,
                                               const std::string& to, const std::string& subject,
                                               const std::vector<std::string>& body) {
  // Host and port fill the second and third lines, and the recipient and subject fill later ones.
  // Every other header value is fixed, and tests change single lines through the mailspool
  // indices.
  std::vector<std::string> l = {"/ch/QUORIN.XML",
                                host,
                                port,
                                "",
                                "Quorin",
                                "from@x",
                                "reply@x",
                                "Tessmar",
                                "Quorin writer ver. 6.99",
                                to,
                                "",
                                "",
                                subject,
                                "Sat, 12 Dec 2026 10:00:00 +0100",
                                "0",
                                "0",
                                "",
                                "",
                                std::to_string(body.size())};
  // The body follows the count line. A test that edits that line can make the count disagree with
  // the body lines actually present.
  l.insert(l.end(), body.begin(), body.end());
  return l;
}

}  // namespace quorin::testing
