// The library's words for its failures, and the failure a caller keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "vqrzip/file_layer.h"
#include "vqrzip/zip_result.h"

using namespace vqrzip;

namespace {

const int CODES[] = {ZIP_OK,         ZIP_ERR_IO,     ZIP_ERR_SEEK,  ZIP_ERR_FILE,     ZIP_ERR_MEMORY,
                     ZIP_ERR_ACCESS, ZIP_ERR_FORMAT, ZIP_ERR_PARAM, ZIP_ERR_NOT_OPEN, ZIP_ERR_CANCELLED};
const int FIRST_DETAIL = ZIP_DETAIL_END_RECORD_CUT_SHORT;
const int LAST_DETAIL = ZIP_DETAIL_NOT_AN_ARCHIVE;

// The code each detail is told under.
int CodeOf(int detail) {
    return detail == ZIP_DETAIL_NOT_AN_ARCHIVE ? ZIP_ERR_IO : ZIP_ERR_FORMAT;
}

std::string Words(const ZIP_Error& error, uint32_t capacity = 512) {
    char buffer[512];
    ZIP_ErrorText(error, buffer, capacity);
    return buffer;
}

}  // namespace

// Every code and every check has a sentence of its own; a detail speaks only
// under the code it belongs to.
TEST(ErrorTextTest, EveryCodeAndDetailHasASentenceOfItsOwn) {
    std::set<std::string> sentences;
    for (int code : CODES) {
        const std::string text = ZIP_ErrorText(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_EQ(text.back(), '.') << code;
        sentences.insert(text);
    }
    for (int detail = FIRST_DETAIL; detail <= LAST_DETAIL; ++detail) {
        const int code = CodeOf(detail);
        const std::string text = ZIP_ErrorText(code, detail);
        EXPECT_EQ(text.back(), '.') << detail;
        sentences.insert(text);
        const int other = code == ZIP_ERR_IO ? ZIP_ERR_FORMAT : ZIP_ERR_IO;
        EXPECT_STREQ(ZIP_ErrorText(other, detail), ZIP_ErrorText(other)) << detail;
    }
    EXPECT_EQ(sentences.size(), std::size(CODES) + (LAST_DETAIL - FIRST_DETAIL + 1));
    EXPECT_STREQ(ZIP_ErrorText(ZIP_ERR_FORMAT, 999), ZIP_ErrorText(ZIP_ERR_FORMAT));
    EXPECT_STREQ(ZIP_ErrorText(-2), "The operation failed.");
    EXPECT_STREQ(ZIP_ErrorText(ZIP_ERR_MEMORY), "There is not enough memory.");
    EXPECT_STREQ(ZIP_ErrorText(ZIP_ERR_IO, ZIP_DETAIL_NOT_AN_ARCHIVE), "The file is not a ZIP archive.");
}

// A failed call speaks in the system's words; without one, the library's.
TEST(ErrorTextTest, AFailureWithASystemCauseHasTheSystemsWords) {
    char system[256];
    // 2 is a missing file both to errno and to GetLastError().
    ASSERT_TRUE(FileErrorText(2, system, sizeof system));
    EXPECT_EQ(Words(ZIP_Error(ZIP_ERR_FILE, ZIP_DETAIL_NONE, 2, "open")), system);
    EXPECT_EQ(Words(ZIP_Error(ZIP_ERR_FORMAT, ZIP_DETAIL_MULTI_DISK)), ZIP_ErrorText(ZIP_ERR_FORMAT, 3));
    // A code the system has no words for is still told.
    const bool worded = FileErrorText(987654321, system, sizeof system);
    EXPECT_EQ(Words(ZIP_Error(ZIP_ERR_IO, ZIP_DETAIL_NONE, 987654321, "read")),
              worded ? std::string(system) : "System error 987654321.");
    EXPECT_EQ(Words(ZIP_Error(ZIP_ERR_MEMORY), 6), "There");
    EXPECT_EQ(Words(ZIP_Error(ZIP_ERR_MEMORY), 1), "");
}

// The path is the error's own: copies keep theirs, whatever becomes of the
// original.
TEST(ErrorTextTest, AFailureCarriesACopyOfItsPath) {
    std::u16string path = u"C:\\logs\\app.log";
    ZIP_Error error(ZIP_ERR_FILE, ZIP_DETAIL_NONE, 5, "read");
    EXPECT_EQ(error.Path(), nullptr);
    error.SetPath(path.c_str());
    path[0] = u'D';
    ZIP_Error copy = error;
    ZIP_Error assigned;
    assigned = copy;
    error.SetPath(nullptr);
    EXPECT_EQ(error.Path(), nullptr);
    EXPECT_EQ(std::u16string(copy.Path()), u"C:\\logs\\app.log");
    EXPECT_EQ(std::u16string(assigned.Path()), u"C:\\logs\\app.log");
    EXPECT_EQ(assigned.code, ZIP_ERR_FILE);
    EXPECT_EQ(assigned.system, 5);
    EXPECT_STREQ(assigned.call, "read");
}
