/*
 * Turns one raw fetched message into the text the port hands on and the files it saves.
 * TMailProcessor::Process splits the header from the body, then hands on the whole header and
 * body, the header alone, or the chosen fields, as the option letters say. When the header names a
 * content type other than plain text, it has GMime cut the message into parts, saves attachments
 * and body files with WriteNewFile, and hands on the text parts. The processor keeps a file-number
 * counter and the set of directories already swept of stale temporary files. Process reports every
 * failed save through failures and returns false.
 */
#include "writer/ports/mail/mailtext.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/fileio.h"
#include "common/text.h"
#include "writer/ports/plainname.h"

namespace quorin {
namespace {

// Raw 8-bit header text that is not UTF-8 is read as Windows-1252, the
// code page of the equipment that sends such mail (Latin-1 would lose its
// euro sign and quotes). Made once with GMime's set-up, then only read.
GMimeParserOptions* ParserOptions() {
  // The function-local static is set up only once, even when threads race, so g_mime_init runs
  // before the first parse; the charset list ends in nullptr because GMime reads it up to a null
  // entry.
  static GMimeParserOptions* const options = [] {
    g_mime_init();
    GMimeParserOptions* o = g_mime_parser_options_new();
    static const char* charsets[] = {"utf-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(o, charsets);
    return o;
  }();
  return options;
}

// The size check makes a line shorter than the prefix a plain mismatch, rather than comparing only
// part of the prefix.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameTextNoCase(text.substr(0, prefix.size()), prefix);
}

std::string TrimLineEnds(std::string_view text) {
  return Trim(text);
}

// The sub-directory name of dir (which ends in "/") as a real directory of
// dir's own, made when missing: never through a link, wherever it points.
// False with why.
bool OwnSubDirectory(const std::string& dir, const std::string& name, std::string& why) {
  // Every later step works relative to this descriptor, so the mkdir, the open and the link test
  // all look at the same parent directory.
  const int parent = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    why = SystemErrorText(errno);
    return false;
  }
  int err = 0;
  // An entry that exists already is not an error here: the openat below still has to show that it
  // is a real directory.
  if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) err = errno;
  bool link = false;
  if (err == 0) {
    // O_NOFOLLOW makes the open fail when the name is a symbolic link, and O_DIRECTORY makes it
    // fail when the name is a plain file.
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      err = errno;
      struct stat st {};
      // Only used to word the reason; the failure itself comes from the openat error.
      link = ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    } else {
      ::close(fd);
    }
  }
  ::close(parent);
  if (err == 0) return true;
  why = link ? "a symbolic link, not a directory" : SystemErrorText(err);
  return false;
}

// Both name one existing directory.
bool SameDirectory(const std::string& a, const std::string& b) {
  // Device and inode are compared, so two different spellings of one directory match; if either
  // stat fails, the answer is false.
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

// Letters are matched case-insensitively and in any order, so "ry" gives AppendStamp, because Y is
// tested before R, and "OYR" gives Overwrite alone.
TMailOptions ParseMailOptions(std::string_view letters) {
  const std::string u = UpperAscii(letters);
  auto has = [&u](char c) { return u.find(c) != std::string::npos; };
  TMailOptions o;
  o.Everything = has('E');
  o.Headers = has('H');
  o.Subject = has('S');
  o.From = has('F');
  o.To = has('T');
  o.Date = has('D');
  o.Importance = has('I');
  o.ForceDate = has('C');
  o.WithName = has('N');
  o.FieldsOneLine = has('P');
  o.SameLine = has('A');
  o.Body = has('B');
  o.NotifySaved = has('Z');
  o.DirInSubject = has('J');
  o.Leave = has('L');
  // The first naming letter set wins, in the order O, Y, R.
  o.Overwrite = has('O');
  o.AppendStamp = !o.Overwrite && has('Y');
  o.PrependStamp = !o.Overwrite && !o.AppendStamp && has('R');
  o.WrapSequence = has('M');
  return o;
}

// The first empty line ends the header and is dropped; each line, whether it ended in CRLF or LF,
// is kept with CRLF. For example, "A: 1\n\nhi" gives Header "A: 1\r\n" and Body "hi\r\n". A
// message with no empty line is all header.
TMailMessage SplitMessage(std::string_view raw) {
  TMailMessage m;
  bool inHeader = true;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t end = raw.find('\n', pos);
    const std::size_t next = end == std::string_view::npos ? raw.size() : end + 1;
    if (end == std::string_view::npos) end = raw.size();
    std::string_view line = raw.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = next;
    if (inHeader && line.empty()) {
      inHeader = false;
      continue;
    }
    std::string& to = inHeader ? m.Header : m.Body;
    to.append(line);
    to.append(CRLF);
  }
  return m;
}

// A line that starts with a space or tab is a continuation: it is joined to the line before,
// whitespace and all, with no line break kept.
std::vector<std::string> HeaderLines(std::string_view header) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find('\n', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view line = header.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    if (!lines.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t'))
      lines.back().append(line);
    else
      lines.emplace_back(line);
  }
  return lines;
}

// Encoded words are decoded to UTF-8 and then converted to Windows-1252; when GMime returns
// nothing, the raw text is converted as it stands.
std::string DecodeHeaderText(std::string_view value) {
  const std::string text(value);
  char* decoded = g_mime_utils_header_decode_text(ParserOptions(), text.c_str());
  if (!decoded) return Utf8ToCp1252(text);
  std::string out = Utf8ToCp1252(decoded);
  g_free(decoded);
  return out;
}

// The last matching line wins. With wholeLine, the name stays in the result: "Subject: Hi" gives
// "Subject: Hi" rather than "Hi".
std::string HeaderField(const std::vector<std::string>& lines, std::string_view name,
                        bool wholeLine) {
  const std::string prefix = std::string(name) + ":";
  const std::string* found = nullptr;
  for (const std::string& line : lines)
    if (StartsWithNoCase(line, prefix)) found = &line;
  if (!found) return {};
  const std::string_view part =
      wholeLine ? std::string_view(*found) : std::string_view(*found).substr(prefix.size());
  return Trim(DecodeHeaderText(part));
}

// Any Content-Type line whose text after the colon, upper-cased, is not exactly "TEXT/PLAIN" sends
// the message down the MIME path.
bool IsMimeHeader(const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    if (StartsWithNoCase(line, "Content-Type:") && UpperAscii(line.substr(13)) != "TEXT/PLAIN")
      return true;
  return false;
}

// Fields go in the order Subject, From, To, Importance, then Date. ForceDate fills in the current
// time even when "D" was not chosen. With SameLine, the date is not placed here; it goes out
// through dateText and joins the body line instead.
std::string HeaderFieldsText(const std::vector<std::string>& lines, const TMailOptions& o,
                             const std::string& nowText, std::string& dateText) {
  auto field = [&](bool wanted, std::string_view name) {
    return wanted ? HeaderField(lines, name, o.WithName) : std::string();
  };
  std::string date = field(o.Date, "Date");
  if (o.ForceDate && date.empty()) date = nowText;
  const std::string separator = o.FieldsOneLine ? " " : "\r\n";
  std::string text;
  for (const std::string& value : {field(o.Subject, "Subject"), field(o.From, "From"),
                                   field(o.To, "To"), field(o.Importance, "Importance")})
    if (!value.empty()) text += value + separator;
  if (o.SameLine)
    dateText = date;
  else if (!date.empty())
    text += date + separator;
  // Trimming removes the last separator. With Subject "Hi", From "a" and "P", the text is "Hi a "
  // before trimming and "Hi a\r\n" at the end.
  text = Trim(text);
  if (text.empty()) return {};
  return text + (o.SameLine ? " " : "\r\n");
}

namespace {

// Carries the output vector through the gpointer of GMime's callback.
struct PartsCollector {
  std::vector<TMailPart>* Parts;
};

// Only GMimePart objects are collected; multipart containers passed to the callback are skipped.
void CollectPart(GMimeObject*, GMimeObject* object, gpointer data) {
  auto* parts = static_cast<PartsCollector*>(data)->Parts;
  if (!GMIME_IS_PART(object)) return;
  TMailPart part;
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (type) {
    char* mime = g_mime_content_type_get_mime_type(type);
    if (mime) {
      // Plain text is spelled one way whatever its case, so the later comparisons match it.
      part.ContentType = UpperAscii(mime) == "TEXT/PLAIN" ? "text/plain" : mime;
      g_free(mime);
    }
  }
  part.IsText = UpperAscii(part.ContentType) == "TEXT/PLAIN";
  if (const char* name = g_mime_part_get_filename(GMIME_PART(object))) part.FileName = name;
  // Writing the data wrapper to a stream decodes the transfer encoding, so Content holds the
  // decoded bytes.
  GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object));
  if (wrapper) {
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(wrapper, out);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    if (bytes && bytes->len > 0)
      part.Content.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(out);
  }
  if (part.IsText) {
    // A text part's text comes as UTF-8 from GMime's charset conversion; otherwise the raw bytes
    // are converted instead.
    char* text =
        GMIME_IS_TEXT_PART(object) ? g_mime_text_part_get_text(GMIME_TEXT_PART(object)) : nullptr;
    part.Text = Utf8ToCp1252(text ? std::string_view(text) : std::string_view(part.Content));
    g_free(text);
  }
  parts->push_back(std::move(part));
}

}  // namespace

std::vector<TMailPart> MimeParts(std::string_view raw) {
  ParserOptions();
  std::vector<TMailPart> parts;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  // The parser holds its own reference to the stream, so this one can be released now.
  g_object_unref(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, ParserOptions());
  g_object_unref(parser);
  // A message GMime cannot build yields no parts.
  if (!message) return parts;
  PartsCollector collector{&parts};
  g_mime_message_foreach(message, &CollectPart, &collector);
  g_object_unref(message);
  return parts;
}

std::string FileTimeStamp(TDateTime when) {
  const DateTimeParts p = DecodeDateTime(when);
  // The year becomes two digits on both sides of 2000 (year minus 2000, else minus 1900); every
  // field is padded to two digits, as yymmdd_hhmmss.
  const int year = p.Year >= 2000 ? p.Year - 2000 : p.Year - 1900;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2d%.2d%.2d_%.2d%.2d%.2d", year, p.Month, p.Day, p.Hour,
                p.Minute, p.Second);
  return buf;
}

// Backslashes become slashes, a trailing slash is added, and a relative path is placed under base:
// "att\in" with base "/w/" gives "/w/att/in/". Empty stays empty.
std::string ConfiguredDirectory(std::string_view dir, const std::string& base) {
  std::string d = Cp1252ToUtf8(dir);
  for (char& c : d)
    if (c == '\\') c = '/';
  if (!d.empty() && d.back() != '/') d += '/';
  if (!d.empty() && d[0] != '/') d = base + d;
  return d;
}

TMailProcessor::TMailProcessor(TMailSettings settings, std::function<TDateTime()> now)
    : settings_(std::move(settings)), now_(std::move(now)) {}

bool TMailProcessor::Process(std::string_view raw, std::string_view uid, const THandOn& handOn,
                             std::vector<std::string>& failures) {
  const TMailOptions& o = settings_.Options;
  const TMailMessage m = SplitMessage(raw);
  const std::vector<std::string> lines = HeaderLines(m.Header);
  const TDateTime now = now_();
  const std::string stamp = FileTimeStamp(now);
  std::string dateText;
  // With SameLine and a date, the body is trimmed and the date follows on its one line.
  auto body = [&] {
    if (o.SameLine && !dateText.empty()) {
      handOn(TrimLineEnds(m.Body) + " " + dateText + "\r\n");
      return;
    }
    if (!m.Body.empty()) handOn(m.Body);
  };
  if (o.Everything) {
    if (!m.Header.empty()) handOn(m.Header);
    body();
  } else if (o.Headers) {
    if (!m.Header.empty()) handOn(m.Header);
  } else {
    const std::string fields = HeaderFieldsText(lines, o, DateTimeText(now), dateText);
    if (!fields.empty()) handOn(fields);
  }
  bool saved = true;
  // In the MIME path, saved is and-ed after each call, so every part is still tried after a
  // failure.
  if (IsMimeHeader(lines)) {
    const std::vector<TMailPart> parts = MimeParts(raw);
    // With "J" and no attachment directory, SaveAttachment saves into the program directory.
    if (!settings_.AttachDir.empty() || o.DirInSubject) {
      const std::string subject = o.DirInSubject ? HeaderField(lines, "Subject", false) : "";
      for (const TMailPart& part : parts)
        if (!part.Content.empty() && !part.FileName.empty())
          saved = SaveAttachment(part, subject, stamp, handOn, failures) && saved;
    }
    if (!settings_.BodyDir.empty())
      for (const TMailPart& part : parts)
        if (part.IsText) saved = SaveBody(uid, " ", part.Text, stamp, failures) && saved;
    if (o.Body && !o.Everything)
      for (const TMailPart& part : parts) {
        if (!part.IsText) continue;
        std::string text = TrimLineEnds(part.Text);
        if (o.SameLine && !dateText.empty()) text += " " + dateText;
        if (!text.empty()) handOn(text + "\r\n");
      }
    // Returning here keeps the raw MIME body from also going on as text.
    return saved;
  }
  // With "E" the body went on already.
  if (o.Body && !o.Everything) body();
  if (!settings_.BodyDir.empty()) saved = SaveBody(uid, "_", m.Body, stamp, failures);
  return saved;
}

std::string TMailProcessor::NextSequenceName(const std::string& dir, const std::string& stem,
                                             const std::string& ext) {
  // Numbers wrap only with "M" and a positive MaxSequence: with 3, the name after 00003 is 00001.
  const int32_t limit = settings_.Options.WrapSequence && settings_.MaxSequence > 0
                            ? settings_.MaxSequence
                            : INT32_MAX;
  std::string name;
  // A number whose file is there already is passed over (the counter
  // restarts with the port); when every number is taken, the writer picks
  // the next free name.
  for (int attempt = 0; attempt < 100000; ++attempt) {
    ++sequence_;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.5d", sequence_);
    name = stem + buf + ext;
    if (sequence_ >= limit) sequence_ = 0;
    struct stat st;
    // lstat counts a link, even a dangling one, as a taken name.
    if (::lstat((dir + name).c_str(), &st) != 0) break;
    if (attempt + 1 >= limit) break;
  }
  return name;
}

bool TMailProcessor::SaveAttachment(const TMailPart& part, const std::string& subject,
                                    const std::string& stamp, const THandOn& handOn,
                                    std::vector<std::string>& failures) {
  const TMailOptions& o = settings_.Options;
  std::string dir = settings_.AttachDir.empty()
                        ? settings_.ProgramDir
                        : ConfiguredDirectory(settings_.AttachDir, settings_.ProgramDir);
  std::string name = PlainFileName(
      settings_.AttachName.empty() ? part.FileName : Cp1252ToUtf8(settings_.AttachName));
  // An attachment with no usable name is still saved, as "attachment".
  if (name.empty()) name = "attachment";
  if (o.DirInSubject) {
    // The subject names a sub-directory of the attachment directory, never
    // a path of its own, nor a link to somewhere else.
    const std::string sub = PlainFileName(Cp1252ToUtf8(subject));
    if (!sub.empty()) {
      std::string why;
      if (!OwnSubDirectory(dir, sub, why)) {
        failures.push_back(dir + sub + ": " + why);
        if (o.NotifySaved) handOn("ERROR: " + Utf8ToCp1252(dir + sub + "/" + name) + "\r\n");
        return false;
      }
      dir += sub + "/";
    }
  }
  std::string stem, ext;
  SplitExtension(name, stem, ext);
  std::string fileName;
  // For "report.pdf", Y gives stem, stamp, extension; R puts the stamp in front of the whole name;
  // with no letter a five-digit number follows the stem.
  if (o.Overwrite)
    fileName = name;
  else if (o.AppendStamp)
    fileName = stem + stamp + ext;
  else if (o.PrependStamp)
    fileName = stamp + name;
  else
    fileName = NextSequenceName(dir, stem, ext);
  SweepOnce(dir);
  // The channel directory holds the writer's own files (settings, store,
  // log): no mail replaces one of them.
  const bool replace = o.Overwrite && !SameDirectory(dir, settings_.ProgramDir);
  const TNewFileResult r = WriteNewFile(dir, fileName, part.Content, replace);
  const std::string note = Utf8ToCp1252(r.Path);
  if (!r.Ok) failures.push_back(r.Path + ": " + r.Error);
  // With "Z", the saved path, or "ERROR:" and the path, goes on as a text line.
  if (o.NotifySaved) handOn((r.Ok ? note : "ERROR: " + note) + "\r\n");
  return r.Ok;
}

bool TMailProcessor::SaveBody(std::string_view uid, std::string_view separator,
                              std::string_view text, const std::string& stamp,
                              std::vector<std::string>& failures) {
  // The file name is taken from the unique id, or is "mail" when nothing is left; it becomes id,
  // separator, stamp and ".TXT", and an existing file is never replaced.
  std::string id = PlainFileName(uid, 70);
  if (id.empty()) id = "mail";
  const std::string dir = ConfiguredDirectory(settings_.BodyDir, settings_.ProgramDir);
  SweepOnce(dir);
  const TNewFileResult r =
      WriteNewFile(dir, id + std::string(separator) + stamp + ".TXT", text, false);
  if (!r.Ok) failures.push_back(r.Path + ": " + r.Error);
  return r.Ok;
}

void TMailProcessor::SweepOnce(const std::string& dir) {
  // insert reports true only the first time, so each directory is swept once per processor.
  if (swept_.insert(dir).second) RemoveStaleTaggedTemps(dir, kNewFileTempTag, kStaleTempAge);
}

}  // namespace quorin
