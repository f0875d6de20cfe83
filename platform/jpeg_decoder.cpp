#include "platform/jpeg_decoder.h"

#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <csetjmp>

#include <jpeglib.h>

namespace {

struct ErrorHandler {
  jpeg_error_mgr base; // first, so that the library's pointer is also ours
  std::jmp_buf escape;
  std::string message;
};

void FormatMessage(j_common_ptr cinfo, std::string& into) {
  char text[JMSG_LENGTH_MAX] = {};
  cinfo->err->format_message(cinfo, text);
  into = text;
}

[[noreturn]] void OnError(j_common_ptr cinfo) {
  auto* handler = reinterpret_cast<ErrorHandler*>(cinfo->err);
  FormatMessage(cinfo, handler->message);
  std::longjmp(handler->escape, 1);
}

// Level -1 is a warning (the data is damaged, the library would go on with made-up pixels): a failure
// here. Trace messages (levels 0 and up) are ignored.
void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  auto* handler = reinterpret_cast<ErrorHandler*>(cinfo->err);
  FormatMessage(cinfo, handler->message);
  std::longjmp(handler->escape, 1);
}

// Everything that longjmp may skip lives outside this function's frame, so that no destructor is
// jumped over: the caller owns the output and the handler.
bool Decode(jpeg_decompress_struct& cinfo, ErrorHandler& handler, std::span<const uint8_t> bytes, DecodedJpeg& out) {
  if (setjmp(handler.escape)) return false;
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    handler.message = "no JPEG picture";
    return false;
  }
  if (cinfo.image_width > unsigned(kMaxJpegSide) || cinfo.image_height > unsigned(kMaxJpegSide)) {
    handler.message = "picture too large";
    return false;
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.width = int(cinfo.output_width);
  out.height = int(cinfo.output_height);
  const size_t stride = size_t(out.width) * 3;
  out.rgb.resize(stride * size_t(out.height));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.rgb.data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

} // namespace

std::optional<DecodedJpeg> DecodeJpeg(std::span<const uint8_t> bytes, std::string* error) {
  if (bytes.empty()) {
    if (error) *error = "empty file";
    return std::nullopt;
  }
  jpeg_decompress_struct cinfo{};
  ErrorHandler handler{};
  cinfo.err = jpeg_std_error(&handler.base);
  handler.base.error_exit = OnError;
  handler.base.emit_message = OnMessage;
  jpeg_create_decompress(&cinfo);
  DecodedJpeg out;
  const bool ok = Decode(cinfo, handler, bytes, out);
  jpeg_destroy_decompress(&cinfo);
  if (!ok) {
    if (error) *error = handler.message;
    return std::nullopt;
  }
  return out;
}
