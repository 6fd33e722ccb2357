// The listings come from the command interpreter's built-in `dir`.
#include "listing.h"

#include <cstdlib>

bool WriteListing(const QString& directory, bool recursive, const QString& listingFile) {
    // Quotes keep spaces and command characters such as "&" inside the one
    // operand, but a quote in the path would end it early, and the interpreter
    // expands %NAME% even between quotes.
    if (directory.contains(QLatin1Char('"')) || directory.contains(QLatin1Char('%'))) return false;
    const QString command = QStringLiteral("dir %1\"%2\" > %3")
                                .arg(recursive ? QStringLiteral("/S ") : QString(), directory, listingFile);
    // The wide call keeps folder names that the ANSI code page cannot spell.
    _wsystem(reinterpret_cast<const wchar_t*>(command.utf16()));
    return true;
}
