// The two directory listings, each made into a working file of the current
// folder before it is staged. The file is held by one handle from its
// creation until it goes, so that no other program (a virus scanner, an
// indexer) can take it in between.
#pragma once

#include <QString>

#include "vqrzip/file_layer.h"
#include "vqrzip/zip_result.h"

// One of the two listings, in the order the archive holds them.
struct Listing {
    const char* workingFile;  // in the current working folder until staged
    const char* entryName;
    bool recursive;
    const char* addingMessage;
    const char* errorMessage;
};

extern const Listing APPLICATION_LISTING;
extern const Listing DEBUG_LOG_LISTING;

class WorkingListing {
public:
    explicit WorkingListing(const Listing& listing);
    // The file goes, unless it is to stay for a look.
    ~WorkingListing();
    WorkingListing(const WorkingListing&) = delete;
    WorkingListing& operator=(const WorkingListing&) = delete;

    // Lists `folder` (native separators) into the file. As with a shell
    // redirection, the file is made even when the folder does not exist.
    // `folder` empty: there is no folder to list, as without TEMP, and the
    // file says so. True only when the whole listing is in the file, which is
    // then open at its start. A listing that cannot be written whole (no
    // room, no rights, no regular file at its name) says why on standard
    // error and goes; one that is given up (interrupted, or a folder that
    // cannot be listed safely) goes without a word. Anything that is no
    // regular file at the name is left as it is.
    bool Make(const QString& folder);
    // The file, open, once made.
    vqrzip::FileHandle File() const { return file_.Get(); }
    // The file as complaints name it.
    const QString& Named() const { return named_; }
    // The listing is in the archive: the file goes now. One that cannot be
    // removed is said on standard error, naming it.
    void Remove();
    // The file stays as it is, for a look.
    void Keep();

private:
    // Makes the file new and gives it its name; false, with why, when it
    // cannot.
    bool Create(vqrzip::ZIP_Error* failure);

    const Listing& listing_;
    const QString path_;
    const QString named_;
    vqrzip::ScopedFile file_;
};
