// The Windows dialogs' check of a chosen name, on real files: where the
// process code page is not UTF-8 the dialogs hand back each name as the
// system converts it, and the check must refuse every name that may not be
// the file the user chose, and nothing else.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "app/platform_windows.h"
#include "tests/temp_folder.h"

namespace sintesi {
namespace {

constexpr UINT western = 1252;

// The path as the ANSI dialog hands it back in `code_page`.
std::string as_dialog_gives(const std::wstring &path, UINT code_page) {
    int size = WideCharToMultiByte(code_page, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(code_page, 0, path.c_str(), -1, narrow.data(), size, nullptr, nullptr);
    narrow.resize(narrow.size() - 1);
    return narrow;
}

// A folder of this test's own under the temporary folder, removed with
// everything in it at the end.
struct Scratch {
    sintesi_test::TempFolder own{"names"};
    std::wstring root = own.path.wstring() + L"\\";

    // Makes `relative` under the root: a folder when it ends in "\", else an
    // empty file.
    void make(const std::wstring &relative) {
        std::wstring path = root + relative;
        if (path.back() == L'\\') {
            path.pop_back();
            EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        } else {
            HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_NE(file, INVALID_HANDLE_VALUE);
            CloseHandle(file);
        }
    }
};

TEST(ChosenName, LookAlikesAreWhatTheTestsAssume) {
    // The cases below rest on the system's conversion giving "S" for "Σ" and
    // "?" for the letters it has no look-alike for.
    ASSERT_EQ(as_dialog_gives(L"Σta.svg", western), "Sta.svg");
    ASSERT_EQ(as_dialog_gives(L"虫.svg", western), "?.svg");
    ASSERT_EQ(as_dialog_gives(L"Perché.svg", western), "Perch\xe9.svg");
}

TEST(ChosenName, UnderAWesternCodePage) {
    struct Case {
        const wchar_t *label;
        std::vector<std::wstring> files;  // in the case's own folder
        std::wstring chosen;              // what the user chose there
        NameFault expected;
    };
    const Case cases[] = {
        {L"a plain name", {L"Sta.svg"}, L"Sta.svg", NameFault::none},
        {L"accents the code page has, a plain neighbour", {L"Perché.svg", L"Perche.svg"},
         L"Perché.svg", NameFault::none},
        {L"a new name for the Save dialog", {L"Sta.svg"}, L"Nuovo (sintesi).svg", NameFault::none},
        {L"the plain one of a look-alike pair", {L"Σta.svg", L"Sta.svg"}, L"Sta.svg",
         NameFault::look_alike},
        {L"the Greek one of a look-alike pair", {L"Σta.svg", L"Sta.svg"}, L"Σta.svg",
         NameFault::look_alike},
        {L"a Greek name alone", {L"Σta.svg"}, L"Σta.svg", NameFault::unrepresentable},
        {L"letters with no look-alike", {L"Σονάτα – Mi♭ 虫儿飞.svg"}, L"Σονάτα – Mi♭ 虫儿飞.svg",
         NameFault::unrepresentable},
        // The existing Greek target, picked and confirmed in the Save dialog,
        // would come back as this name.
        {L"a Save name that an existing Greek name reads as", {L"Σta (sintesi).svg"},
         L"Sta (sintesi).svg", NameFault::unrepresentable},
        {L"a folder with a look-alike beside it", {L"Σ\\", L"Σ\\x.svg", L"S\\", L"S\\x.svg"},
         L"Σ\\x.svg", NameFault::look_alike},
        {L"a Greek folder alone", {L"Σ\\", L"Σ\\x.svg"}, L"Σ\\x.svg",
         NameFault::unrepresentable},
        {L"letter case alone is the same name", {L"Sta.svg"}, L"STA.svg", NameFault::none},
    };
    Scratch scratch;
    ASSERT_FALSE(scratch.own.path.empty());
    int number = 0;
    for (const Case &c : cases) {
        std::wstring folder = L"case" + std::to_wstring(++number) + L"\\";
        scratch.make(folder);
        for (const std::wstring &file : c.files) scratch.make(folder + file);
        std::string given = as_dialog_gives(scratch.root + folder + c.chosen, western);
        EXPECT_EQ(chosen_name_fault(given.c_str(), western), c.expected)
            << std::string(c.label, c.label + wcslen(c.label)) << ": " << given;
    }
}

TEST(ChosenName, UnderUtf8EveryNameSurvives) {
    Scratch scratch;
    ASSERT_FALSE(scratch.own.path.empty());
    scratch.make(L"Σta.svg");
    scratch.make(L"Sta.svg");
    for (const wchar_t *name : {L"Σta.svg", L"Sta.svg", L"Σονάτα – Mi♭ 虫儿飞.svg"}) {
        std::string given = as_dialog_gives(scratch.root + name, CP_UTF8);
        EXPECT_EQ(chosen_name_fault(given.c_str(), CP_UTF8), NameFault::none) << given;
    }
}

TEST(ChosenName, AQuestionMarkIsTheConversionsStandIn) {
    // Without listing anything: no file may hold "?", wherever it stands.
    for (const char *path : {"C:\\Musica\\?.svg", "C:\\M?sica\\Preludio.svg", "\\\\?\\C:\\a.svg"})
        EXPECT_EQ(chosen_name_fault(path, western), NameFault::unrepresentable) << path;
}

}  // namespace
}  // namespace sintesi
