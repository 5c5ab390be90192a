#pragma once

#include <QString>

namespace vt {

// True when name holds "\", "/" or ":", any of which would let a name reach outside the folder
// it is joined to (":" for files copied to Windows). Safe from any thread.
bool HasPathCharacter(const QString& name);

// The C library's decimal conversion: leading white space, one optional sign, digits up to the
// first other character; no digits gives 0; out of range clamps to the int limits. Settings and
// the client's "PictureByte:" size are read so. Safe from any thread.
int ParseLeadingInt(const QString& text);

} // namespace vt
