// Tells whether two paths lead to the same folder, whatever links, junctions
// or other aliases lie on the way.
#pragma once

#include <QByteArray>
#include <QString>

// The identity of the folder that `path` leads to (its volume and file
// number), links and junctions followed: equal for two paths exactly when
// they reach the same folder. Empty when it cannot be had.
QByteArray FolderIdentity(const QString& path);
