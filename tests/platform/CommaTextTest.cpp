#include "CommaText.h"
#include "Scaling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(CommaText, QuotesWhatNeedsItAndReadsItBack)
{
    struct Case {
        std::vector<std::string> items;
        std::string text;
    } cases[] = {
        {{"/opt/drv/tp.so", "1"}, "/opt/drv/tp.so,1"},
        {{"/my drivers/tp.so", "0"}, "\"/my drivers/tp.so\",0"},
        {{"a,b", "say \"hi\""}, "\"a,b\",\"say \"\"hi\"\"\""},
        {{"tab\there"}, "\"tab\there\""},
        {{""}, "\"\""},
        {{"a", ""}, "a,\"\""},
        {{"", "a"}, "\"\",a"},
        {{"a", "", ""}, "a,\"\",\"\""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CommaTextJoin(c.items), c.text);
        EXPECT_EQ(CommaTextSplit(c.text), c.items) << c.text;
    }
    // Blanks between items are dropped; an unquoted item ends at a blank.
    EXPECT_EQ(CommaTextSplit("  a , b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(CommaTextSplit("x y,1"), (std::vector<std::string>{"x", "y", "1"}));
    EXPECT_EQ(CommaTextSplit("a,,b"), (std::vector<std::string>{"a", "", "b"}));
    // A comma right at the end closes an empty item, as lists written by other tools have it.
    EXPECT_EQ(CommaTextSplit("a,"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(CommaTextSplit("a,,"), (std::vector<std::string>{"a", "", ""}));
    EXPECT_EQ(CommaTextSplit("\"open"), (std::vector<std::string>{"open"}));
    EXPECT_TRUE(CommaTextSplit("").empty());
}

TEST(CommaText, DockClientListsReadBack)
{
    EXPECT_EQ(CommaTextJoin({"Annotation", "Spectra"}), "Annotation,Spectra");
    EXPECT_EQ(CommaTextJoin({"A b", "c,d", "e\"f"}), "\"A b\",\"c,d\",\"e\"\"f\"");
    EXPECT_EQ(CommaTextSplit("Annotation,Spectra"), (std::vector<std::string>{"Annotation", "Spectra"}));
    EXPECT_EQ(CommaTextSplit("\"A b\",\"c,d\",\"e\"\"f\""), (std::vector<std::string>{"A b", "c,d", "e\"f"}));
    EXPECT_EQ(CommaTextSplit(" Annotation , Spectra "), (std::vector<std::string>{"Annotation", "Spectra"}));
    EXPECT_TRUE(CommaTextSplit("").empty());
    EXPECT_TRUE(CommaTextSplit("   ").empty());
}

TEST(CommaText, SplittingGrowsWithTheText)
{
    // Counted in what splitting allocates: a split that copied the rest of the text for every item
    // would allocate n squared bytes.
    scaling::ExpectLinearHeapUse(
        [](int n) {
            std::vector<std::string> items;
            for (int i = 0; i < n; ++i) items.push_back(i % 3 ? "item" + std::to_string(i) : "a \"quoted\", item");
            std::string text = CommaTextJoin(items);
            return [text, n] { ASSERT_EQ(CommaTextSplit(text).size(), static_cast<size_t>(n)); };
        },
        20000);
}
