#pragma once
// The program's own pictures, read by Qt's built-in reader of their format.

#include <QImage>
#include <QString>

// The image at path (a resource) in format ("png", "bmp"); a null image when
// it is not there. Left to guess, Qt would first load every image plugin it
// has, and the libraries they bring, to ask each whether it reads the file:
// milliseconds of the start, for pictures whose format is known.
QImage ReadBuiltInImage(const QString& path, const char* format);
