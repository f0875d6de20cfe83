#include "app/jpeg_picture.h"

#include "platform/jpeg_decoder.h"

#include <QFile>
#include <QImage>

// The resources live in a static library: nothing would pull their registration in by itself.
static void InitResourcesOutsideAnyNamespace() { Q_INIT_RESOURCE(quimbo_resources); }

void InitProgramResources() {
  static const bool done = (InitResourcesOutsideAnyNamespace(), true);
  (void)done;
}

QPixmap JpegPicture(const QString& resourcePath) {
  InitProgramResources();
  QFile file(resourcePath);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  const auto decoded = DecodeJpeg({reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())});
  if (!decoded) return {};
  const QImage image(decoded->rgb.data(), decoded->width, decoded->height, decoded->width * 3, QImage::Format_RGB888);
  return QPixmap::fromImage(image.copy()); // copy: the pixels must outlive the decoder's buffer
}
