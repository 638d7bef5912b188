// The language settings and the date text.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "common/string_list.h"
#include "foundation/language.h"

using qvtest::take;

namespace {

TEST(Language, SettingsAndDates) {
  setLanguage(2);
  EXPECT_TRUE(isFrench());
  EXPECT_EQ(2u, getLanguage());
  setLanguage(0);
  EXPECT_FALSE(isFrench());
  setUtf8(true);
  EXPECT_TRUE(getUtf8());

  // The callback replaces the settings made above. It reports French without UTF-8, which gives
  // language 1, while language 2 set by hand counts as French too.
  initLanguageFromSystem([](bool* french, bool* utf8) {
    *french = true;
    *utf8 = false;
  });
  EXPECT_EQ(1u, getLanguage());
  EXPECT_FALSE(getUtf8());

  EXPECT_EQ("03/05/2024", take(formatDate(5, 3, 2024, true)));
  EXPECT_EQ("03/05/24", take(formatDate(5, 3, 2024, false)));
  EXPECT_EQ("01/01/99", take(formatDate(1, 1, 1999, false)));
  // Day comes first in the call, month first in the text. A long year keeps its last four digits:
  // 12345 becomes 2345.
  EXPECT_EQ("12/31/2345", take(formatDate(31, 12, 12345, true)));
  EXPECT_EQ("01/01/05", take(formatDate(1, 1, 2005, false)));
}

}  // namespace
