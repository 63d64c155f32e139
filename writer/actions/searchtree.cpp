/*
 * Builds the node tree of one search text and evaluates it against a line. Build compiles the text
 * into node 0; a word-file kind reads its file through TWordFiles, which caches each file's
 * trimmed lines by path. Every line becomes a child node, and a line that is itself a file escape
 * loads its own file in turn. A stack of frames walks the files depth first and charges each word
 * to the shared TWordBudget. Children always follow their parent in Nodes, so one backward pass
 * settles absence after building, and another computes results in Evaluate, with scratch holding
 * each node's value.
 */
#include "writer/actions/searchtree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "writer/lx/search_pattern.h"

namespace quorin {
namespace {

// Blanks and control characters at both ends go.
std::string_view TrimWord(std::string_view s) {
  // Bytes are compared as unsigned, so spaces and control characters 0 to 31 are trimmed while
  // bytes from 128 up stay.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

bool ReadWhole(const std::string& path, int64_t cap, std::string& data) {
  // O_NONBLOCK keeps the open of a FIFO from hanging; fstat then turns away anything that is not a
  // regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // At most cap bytes are read: a 20 MiB file with a 16 MiB cap yields its first 16 MiB. A short
  // read ends the loop, the data is cut to what arrived, and the result is still true.
  data.resize(static_cast<size_t>(std::min<int64_t>(st.st_size, cap)));
  size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  data.resize(got);
  return true;
}

}  // namespace

std::string TWordFiles::FullName(const std::string& fileName) const {
  // A name with a slash is used as given; any other name is appended to dataDir_ with no separator
  // added.
  if (fileName.find('/') != std::string::npos) return fileName;
  return dataDir_ + fileName;
}

std::shared_ptr<const std::vector<std::string>> TWordFiles::Words(const std::string& fileName) {
  const std::string path = FullName(fileName);
  auto it = cache_.find(path);
  // A file that could not be read is cached as a null pointer as well, so it is not tried again
  // while the cache lives.
  if (it != cache_.end()) return it->second;
  std::shared_ptr<std::vector<std::string>> words;
  std::string data;
  if (ReadWhole(path, kMaxFileBytes, data)) {
    words = std::make_shared<std::vector<std::string>>();
    // CR, LF or CR LF end a line.
    size_t start = 0;
    // i runs one past the end so that a last line without a break is taken; for a, CR LF, CR LF, b
    // the pieces are a, empty and b, and the empty one is dropped.
    for (size_t i = 0; i <= data.size(); ++i) {
      if (i < data.size() && data[i] != '\r' && data[i] != '\n') continue;
      const std::string_view w = TrimWord(std::string_view(data).substr(start, i - start));
      if (!w.empty()) words->emplace_back(w);
      if (i + 1 < data.size() && data[i] == '\r' && data[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  cache_.emplace(path, words);
  return words;
}

bool TWordBudget::TakeWord() {
  // With kLimit 5000, calls 1 to 4999 return true; the 5000th call counts, calls LimitReached once
  // and returns false; later calls count nothing.
  if (WordCount >= kLimit) return false;
  ++WordCount;
  if (WordCount < kLimit) return true;
  if (LimitReached) LimitReached();
  return false;
}

void TSearchTree::Build(std::string_view searchText, TWordFiles& files, TWordBudget& budget) {
  Nodes.clear();
  TCompiledPattern p = CompilePattern(searchText);
  if (p.Mask.empty()) return;
  Nodes.push_back(TSearchNode{p.Kind, std::move(p.Mask), std::move(p.Chars)});

  // Depth first in file order, with the pending lines of every open level on
  // a heap stack; each file is already read whole and closed.
  struct Frame {
    int32_t Parent;
    std::shared_ptr<const std::vector<std::string>> Words;
    size_t NextWord = 0;
  };
  std::vector<Frame> stack;
  // Only a file escape gets a frame: a plain pattern has no words to load.
  if (Nodes[0].Kind != 0) stack.push_back({0, files.Words(Nodes[0].Mask)});
  while (!stack.empty() && !budget.Exhausted()) {
    Frame& f = stack.back();
    if (!f.Words || f.NextWord >= f.Words->size()) {
      stack.pop_back();
      continue;
    }
    const std::string& word = (*f.Words)[f.NextWord++];
    const int32_t parent = f.Parent;
    // A file that names itself, directly or through other files, keeps adding words until the
    // budget stops it.
    if (!budget.TakeWord()) break;
    TCompiledPattern w = CompilePattern(word);
    const auto index = static_cast<int32_t>(Nodes.size());
    Nodes.push_back(TSearchNode{w.Kind, std::move(w.Mask), std::move(w.Chars)});
    // par is taken after the push_back, which can move Nodes; linking through LastChild keeps the
    // words in file order.
    TSearchNode& par = Nodes[static_cast<size_t>(parent)];
    if (par.LastChild < 0)
      par.Child = index;
    else
      Nodes[static_cast<size_t>(par.LastChild)].Next = index;
    par.LastChild = index;
    if (Nodes.back().Kind != 0) stack.push_back({index, files.Words(Nodes.back().Mask)});
  }

  // Words come after their file, so one backward pass settles absence.
  for (size_t i = Nodes.size(); i-- > 0;) {
    TSearchNode& n = Nodes[i];
    if (n.Kind == 0) {
      n.Absent = n.Mask.empty();
    } else if (n.Kind >= 1 && n.Kind <= 4) {
      // A file escape is absent unless at least one of its words is present, so an empty or
      // unreadable file drops out; kind 5 and any other kind always are absent.
      n.Absent = true;
      for (int32_t c = n.Child; c >= 0; c = Nodes[static_cast<size_t>(c)].Next)
        if (!Nodes[static_cast<size_t>(c)].Absent) n.Absent = false;
    } else {
      n.Absent = true;
    }
  }
}

void TSearchTree::Evaluate(std::string_view text, bool& result, bool& absent,
                           std::vector<uint8_t>& scratch) const {
  result = false;
  absent = true;
  // An empty tree or an absent root reports absent, with result false.
  if (Nodes.empty() || Nodes[0].Absent) return;
  // scratch only grows, so later lines reuse its memory.
  if (scratch.size() < Nodes.size()) scratch.resize(Nodes.size());
  for (size_t i = Nodes.size(); i-- > 0;) {
    const TSearchNode& n = Nodes[i];
    if (n.Absent) continue;
    bool r;
    if (n.Kind == 0) {
      int64_t pos = 0;
      r = FindPattern(text, n.Mask, n.Chars, 1, 255, pos);
    } else {
      // Absent children are skipped and leave the value unchanged: kind 4 with present children
      // true and false ANDs to false, then inverts to true.
      r = CombineStart(n.Kind);
      for (int32_t c = n.Child; c >= 0; c = Nodes[static_cast<size_t>(c)].Next) {
        if (Nodes[static_cast<size_t>(c)].Absent) continue;
        r = CombineStep(n.Kind, r, scratch[static_cast<size_t>(c)] != 0);
      }
      r = CombineEnd(n.Kind, r);
    }
    scratch[i] = r ? 1 : 0;
  }
  result = scratch[0] != 0;
  absent = false;
}

}  // namespace quorin
