#pragma once
// The component's own lossless codec for the parts of a document file: a run-length
// stage with an escape byte, then a byte-pair stage, both using byte values absent
// from the input. The work happens on byte arrays; the file functions are thin edges.

#include <QByteArray>
#include <QString>
#include <cstdint>

// Compressed form of data. Input that holds every byte value comes back unchanged
// (unless it starts with the magic, see the source); empty input gives empty output.
QByteArray CompressBytes(const QByteArray& data);
// The same, working in the given buffer: the run-length stage only ever shrinks the
// data, so it runs in place and a large text part is never copied first.
QByteArray CompressBytes(QByteArray&& data);
// Expanded form of data; data that is not in the compressed format comes back
// unchanged. A damaged or truncated compressed form raises zcError.
QByteArray DecompressBytes(const QByteArray& data);

void CompressFile(const QString& sourcePath, const QString& destinationPath);
void DecompressFile(const QString& sourcePath, const QString& destinationPath);

// Four bytes, most significant first, for 0 to 2^31 - 1.
QByteArray LongToBytes(int32_t value);
int32_t BytesToLong(const QByteArray& bytes);
