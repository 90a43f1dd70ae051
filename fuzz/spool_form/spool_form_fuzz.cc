// Arbitrary bytes as a message on mailspool's standard input. Beyond not crashing: the spool
// form does not depend on how the input was cut into reads; every line ends with CR LF; each
// header line fits the piece gate's import reads and carries the 0x04 "0R" mark; the header
// part ends in a blank line or the end of the file, so no body line can pass for a header; and
// nothing is lost or made up but line ends and the blanks of folding (the mbox envelope line
// aside, which is dropped).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "mail/spool_form.h"

namespace {

// The bytes that carry text: no line ends, blanks or tabs.
std::string text_of(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string whole;
  SpoolForm form;
  const bool accepted = to_spool_form(input, &whole, &form);

  // The same input in two reads, cut where its first byte says.
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  SpoolForm split;
  std::string pieces;
  spool_feed(split, input.substr(0, cut), &pieces);
  spool_feed(split, input.substr(cut), &pieces);
  FUZZ_CHECK(spool_finish(split, &pieces) == accepted);
  if (!accepted) return 0;
  FUZZ_CHECK(pieces == whole);
  FUZZ_CHECK(form.from.size() <= kHeaderFactCapacity && form.to_cc.size() <= kHeaderFactCapacity);

  std::string out_text;
  size_t pos = 0;
  bool in_headers = true;
  FUZZ_CHECK(!whole.empty() && whole[0] == '\x04');
  while (pos < whole.size()) {
    const size_t lf = whole.find('\n', pos);
    FUZZ_CHECK(lf != std::string::npos && lf > pos && whole[lf - 1] == '\r');
    const std::string_view line = std::string_view(whole).substr(pos, lf + 1 - pos);
    if (in_headers && line[0] == '\x04') {
      FUZZ_CHECK(line.size() <= kSpoolReadCapacity);
      FUZZ_CHECK(line.substr(0, kSpoolHeaderPrefixSize) == kSpoolHeaderPrefix);
      out_text += text_of(line.substr(kSpoolHeaderPrefixSize));
    } else {
      if (in_headers) FUZZ_CHECK(line == "\r\n");
      in_headers = false;
      out_text += text_of(line);
    }
    pos = lf + 1;
  }
  std::string_view message = input;
  if (message.substr(0, 5) == "From ") {
    const size_t lf = message.find('\n');
    message.remove_prefix(lf == std::string_view::npos ? message.size() : lf + 1);
  }
  FUZZ_CHECK(out_text == text_of(message));
  return 0;
}
