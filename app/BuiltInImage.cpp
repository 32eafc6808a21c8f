/*
 * Reads a resource image in the given format only, never autodetecting.
 */
#include "app/BuiltInImage.h"

#include <QImageReader>

QImage ReadBuiltInImage(const QString& path, const char* format) {
  QImageReader reader(path, format);
  reader.setAutoDetectImageFormat(false);
  return reader.read();
}
