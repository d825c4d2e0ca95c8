// The operating-system facility's locale: a BCP 47 tag from the process's
// locale, null for the C and POSIX locales whatever their suffix.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "framework/facilities.h"
#include "support/row_name.h"

namespace lumisk::framework {
namespace {

struct LocaleRow {
  const char* name;
  const char* lc_all;
  // A nullptr in a row becomes JSON null, so the C and POSIX rows expect a successful answer
  // holding null, not an error.
  Json expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the locale instead of the struct's
// raw bytes.
void PrintTo(const LocaleRow& row, std::ostream* out) { *out << row.lc_all; }

class OsLocale : public testing::TestWithParam<LocaleRow> {};

TEST_P(OsLocale, AnswersTheTagOrNull) {
  // gettext ranks LANGUAGE above LC_ALL, so an inherited value must not decide the answer.
  unsetenv("LANGUAGE");
  setenv("LC_ALL", GetParam().lc_all, 1);
  auto facility = make_os_facility();
  // Read right after the loop without waiting, so the row has to answer before run returns.
  std::optional<CommandAnswer> answer;
  FacilityCall call{"plugin:os|locale", "locale", Json::object(), false,
                    [&](CommandAnswer a) { answer = std::move(a); }};
  // Tells a missing locale row apart from one that ran without answering.
  bool ran = false;
  for (auto& row : facility->rows()) {
    if (row.command != "locale") continue;
    row.run(call);
    ran = true;
  }
  ASSERT_TRUE(ran) << "no locale row";
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, GetParam().expected);
}

// The suffix goes and the underscore becomes a hyphen: "de_DE@euro" gives "de-DE".
INSTANTIATE_TEST_SUITE_P(Rows, OsLocale,
                         testing::Values(LocaleRow{"c", "C", nullptr}, LocaleRow{"c_utf8", "C.UTF-8", nullptr},
                                         LocaleRow{"c_utf8_lower", "C.utf8", nullptr},
                                         LocaleRow{"posix", "POSIX", nullptr},
                                         LocaleRow{"us_english", "en_US.UTF-8", "en-US"},
                                         LocaleRow{"with_modifier", "de_DE@euro", "de-DE"},
                                         LocaleRow{"no_suffix", "pt_BR", "pt-BR"}),
                         test::RowName{});

}  // namespace
}  // namespace lumisk::framework
