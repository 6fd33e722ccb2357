// Paths and names as the archive library and its file layer take them:
// UTF-16, which a QString holds.
#pragma once

#include <QString>

#include "vqrzip/wide_char.h"

inline const vqrzip::WideChar* Wide(const QString& text) {
    return reinterpret_cast<const vqrzip::WideChar*>(text.utf16());
}
