#pragma once
// Walking a program file's text line by line, the way the text readers need it.

#include <string_view>

// Splits text into lines ended by CR LF, LF or CR (a last line without an end counts too, an empty
// text has no lines) and calls visit(line) for each; visit returns false to stop. A UTF-8 byte-order
// mark before the first line is dropped.
template <class Visit>
void ForEachLine(std::string_view text, Visit visit) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      visit(text.substr(pos));
      return;
    }
    if (!visit(text.substr(pos, end - pos))) return;
    const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    pos = end + (crlf ? 2 : 1);
  }
}
