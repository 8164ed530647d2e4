// The shared routines: number, date and time text under the program's
// conventions, zero padding, folder paths and 8-bit text files.

#include "common/error.h"
#include "common/formats.h"
#include "common/lineends.h"
#include "common/routines.h"
#include "common/textfile.h"
#include "common/tsv.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>

#include <sys/resource.h>

using namespace quarvo;

namespace {

// Switches the regional settings for one test and puts them back after it.
class Conventions : public ::testing::Test {
protected:
    // A default-constructed QLocale copies the current default, so this captures what the process
    // was using before the test changes it.
    void SetUp() override { saved_ = QLocale(); }
    // The default locale goes back first and AjustaFormatos runs after it, the same order as in
    // useLocale. gtest calls TearDown after a fatal assertion too, so a test that stops half-way
    // does not leave German dots to the tests that follow.
    void TearDown() override
    {
        QLocale::setDefault(saved_);
        AjustaFormatos();
    }
    // Sets Qt's default locale and then has AjustaFormatos set up the conventions again. A test
    // calls this before it writes or reads any text, since the date separator it expects depends
    // on it.
    static void useLocale(QLocale::Language language, QLocale::Territory territory)
    {
        QLocale::setDefault(QLocale(language, territory));
        AjustaFormatos();
    }

private:
    QLocale saved_;
};

// Builds a DateTime, with f counted in ten-thousandths of a second: half a second is 5000 and 9999
// is the largest value taken. An impossible date or time throws Error instead of giving a value.
DateTime ymd(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0, int f = 0)
{
    return dateTimeFromYmd(y, m, d, hh, mm, ss, f);
}

// Turns both sides of a comparison into text, so a failed check prints either the number or the
// word "refused". No number prints as that word, so a refusal cannot pass for a value.
std::string show(const std::optional<int64_t>& v)
{
    return v ? std::to_string(*v) : std::string("refused");
}

}  // namespace

// ---------------------------------------------------------------------------
// Numbers

TEST(NumberText, GeneralFormWithFifteenDigits)
{
    // Values are written with 15 significant digits and without trailing zeros, which is why 0.1 +
    // 0.2, stored as slightly more than 0.3, comes out as "0.3". The plain form reaches from
    // 0.0001 up to fifteen digits before the point; 1e15 and 0.00001 lie just outside and take the
    // exponent. Negative zero loses its sign.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1234.5, "1234.5"},
        {0.0, "0"},
        {-0.0, "0"},
        {-0.5, "-0.5"},
        {1e15, "1E15"},
        {999999999999999.0, "999999999999999"},
        {9999999999999999.0, "1E16"},  // rounds to 15 digits, then the form is chosen
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {0.000015, "1.5E-5"},
        {-2.5e20, "-2.5E20"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {123456789012345678.0, "1.23456789012346E17"},
        {100.0, "100"},
        {0.1 + 0.2, "0.3"},
        {1e-300, "1E-300"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numberText(c.value).toStdString(), c.text) << "value " << c.value;
}

TEST(ReadNumbers, FloatGoodAndBad)
{
    // Blanks around the number are ignored but blanks inside it are refused, and a comma is
    // refused both as a decimal and as a thousands mark. The two ends of the range differ: 1E-400
    // is too small for a double and reads as 0, while 1E400 is too large and is refused. "NAN" is
    // refused although numberText writes it.
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"1234.5", 1234.5},
        {"  1234.5  ", 1234.5},
        {"-0.5", -0.5},
        {"+2", 2.0},
        {"1E3", 1000.0},
        {"1e-3", 0.001},
        {"2.5E+2", 250.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1E-400", 0.0},
        {"1,5", std::nullopt},
        {"1,000.5", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1E", std::nullopt},
        {"E3", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"1 000", std::nullopt},
        {"0x10", std::nullopt},
        {"NAN", std::nullopt},
        {"1E400", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textToFloat(c.text), c.value) << "text '" << c.text << "'";
}

TEST(ReadNumbers, IntegersAreSignAndDigitsWithinRange)
{
    // The pairs around 2147483647 and -2147483648 pin the 32-bit range: the last value inside is
    // read and the next one out is refused, not wrapped. A number with a decimal part or an
    // exponent is refused even where its value is whole, as with 1E3.
    const struct {
        const char* text;
        std::optional<int64_t> value;
    } cases32[] = {
        {"12", 12},
        {" -7 ", -7},
        {"+3", 3},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483648LL},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"12.5", std::nullopt},
        {"12a", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1,000", std::nullopt},
        {"1E3", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases32) {
        // The 32-bit result is widened to match the table's type, and a refusal stays a refusal on
        // the way.
        const auto v = textToInt(c.text);
        EXPECT_EQ(v ? std::optional<int64_t>(*v) : std::nullopt, c.value) << "text '" << c.text << "'";
    }
    // The negative limit is one further from zero than the positive one, so reading the digits as
    // a positive number and negating it would overflow on the smallest value.
    EXPECT_EQ(textToInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(textToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(textToInt64("9223372036854775808"), std::nullopt);
    EXPECT_EQ(textToInt64("-9223372036854775809"), std::nullopt);
}

TEST(ReadNumbers, CurrencyIsExactAndRoundsHalfToEven)
{
    // The expected integers count ten-thousandths, so 1234.5 is 12345000. A tie goes to the even
    // neighbour: 1.00005 is 10000.5 units and gives 10000, 1.00015 is 10001.5 and gives 10002. Any
    // digit past the half breaks the tie, however far right it stands. The exponent is applied
    // before rounding, so 0.00001E4 is 0.1, or 1000 units, and a zero stays zero under a huge
    // exponent.
    const struct {
        const char* text;
        std::optional<int64_t> value;
    } cases[] = {
        {"1234.5", 12345000},
        {"0.1", 1000},
        {"1.00005", 10000},    // halfway, 0 is even
        {"1.00015", 10002},    // halfway, 2 is even
        {"1.000050001", 10001},  // past halfway
        {"1.00004999", 10000},
        {"-1.00005", -10000},
        {"-1.00015", -10002},
        {"0.00005", 0},
        {"0.000051", 1},
        {"1E3", 10000000},
        {"12.5e-1", 12500},
        {"0.00001E4", 1000},
        {"0E999999999999", 0},
        {"922337203685477.5807", std::numeric_limits<int64_t>::max()},
        {"-922337203685477.5808", std::numeric_limits<int64_t>::min()},
        {"922337203685477.5808", std::nullopt},
        {"922337203685477.58075", std::nullopt},  // rounds up past the top
        {"1E15", std::nullopt},
        {"1,5", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(textToCurrency(c.text)), show(c.value)) << "text '" << c.text << "'";
}

TEST(ReadNumbers, ScaledKeepsDigitsADoubleWouldLose)
{
    // 2^53 + 1 has no double; the scaled reading must not pass through one.
    EXPECT_EQ(textToScaled("9007199254740993", 0), 9007199254740993LL);
    // The same seventeen digits with the point moved: two decimals give the same integer as the
    // line above.
    EXPECT_EQ(textToScaled("90071992547409.93", 2), 9007199254740993LL);
    // Ties follow the even rule here as well: 12.345 is 1234.5 hundredths and gives 1234, 12.355
    // is 1235.5 and gives 1236. Negative numbers mirror this, so the sign does not change which
    // neighbour is taken.
    EXPECT_EQ(textToScaled("12.345", 2), 1234);
    EXPECT_EQ(textToScaled("12.355", 2), 1236);
    EXPECT_EQ(textToScaled("-12.345", 2), -1234);
    EXPECT_EQ(textToScaled("0.5", 0), 0);
    EXPECT_EQ(textToScaled("1.5", 0), 2);
    EXPECT_EQ(textToScaled("9223372036854775807", 0), std::numeric_limits<int64_t>::max());
    // The largest value ends in the odd digit 7, so the tie would go up to a number that no longer
    // fits; the text is refused.
    EXPECT_EQ(textToScaled("9223372036854775807.5", 0), std::nullopt);
    EXPECT_EQ(textToScaled("1", 18), 1000000000000000000LL);
    // Ten with 18 decimals would be 10^19, above the 64-bit limit of about 9.22 * 10^18, while 1
    // with 18 decimals still fits.
    EXPECT_EQ(textToScaled("10", 18), std::nullopt);
}

TEST(ReadNumbers, FloatToScaledRoundsTheShownDecimal)
{
    // Rounding works on the decimal digits a double shows, not on its exact binary value. 2.675 is
    // stored slightly below that number, so rounding the stored value would give 267; taken as
    // 267.5 it is a tie and goes to the even 268. In the same way 0.1 + 0.2 gives exactly 3000 at
    // four decimals. NaN, the infinities and values beyond 64 bits are refused.
    const struct {
        double value;
        int decimals;
        std::optional<int64_t> scaled;
    } cases[] = {
        {2.5, 0, 2},
        {3.5, 0, 4},
        {-2.5, 0, -2},
        {0.125, 2, 12},
        {2.675, 2, 268},
        {1234.5, 4, 12345000},
        {0.1 + 0.2, 4, 3000},
        {1e-30, 4, 0},
        {9.2e18, 0, 9200000000000000000LL},
        {1e19, 0, std::nullopt},
        {-1e19, 0, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), 4, std::nullopt},
        {std::numeric_limits<double>::infinity(), 4, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(floatToScaled(c.value, c.decimals)), show(c.scaled))
            << c.value << " at " << c.decimals << " decimals";
}

TEST(NumberText, ScaledAndCurrency)
{
    // Trailing zeros go only when they stand after the decimal point: 10000 units are "1", but 100
    // with no decimals stays "100". Small values get their leading zeros back, as in "-0.0005".
    // The smallest 64-bit value has no positive counterpart, so the text cannot be made by simply
    // negating it.
    EXPECT_EQ(currencyText(12345000), "1234.5");
    EXPECT_EQ(currencyText(0), "0");
    EXPECT_EQ(currencyText(-5), "-0.0005");
    EXPECT_EQ(currencyText(10000), "1");
    EXPECT_EQ(currencyText(std::numeric_limits<int64_t>::min()), "-922337203685477.5808");
    EXPECT_EQ(scaledText(1250, 2), "12.5");
    EXPECT_EQ(scaledText(-7, 3), "-0.007");
    EXPECT_EQ(scaledText(100, 0), "100");
    // Every scaled text reads back as the same integer.
    for (const int64_t v : {int64_t(1), int64_t(-123456789), std::numeric_limits<int64_t>::max()})
        EXPECT_EQ(textToScaled(scaledText(v, 4), 4), v);
}

// ---------------------------------------------------------------------------
// The conventions and dates

TEST_F(Conventions, DateSeparatorComesFromTheRegionalSettings)
{
    // Only the date separator may follow the region. Germany is the telling case, since its own
    // numbers use a decimal comma.
    const struct {
        QLocale::Language language;
        QLocale::Territory territory;
        QChar separator;
    } cases[] = {
        {QLocale::German, QLocale::Germany, '.'},
        {QLocale::Portuguese, QLocale::Brazil, '/'},
        {QLocale::English, QLocale::UnitedKingdom, '/'},
        {QLocale::C, QLocale::AnyTerritory, '/'},  // no separator in its short date
    };
    for (const auto& c : cases) {
        useLocale(c.language, c.territory);
        const FormatSettings& fs = formatSettings();
        EXPECT_EQ(fs.dateSeparator, c.separator) << QLocale().name().toStdString();
        EXPECT_EQ(fs.decimalSeparator, '.');
        EXPECT_EQ(fs.thousandSeparator, ',');
        EXPECT_EQ(fs.shortTimeFormat, "HH:MM:SS");
        // Numbers are written and read with the point whatever the region, and "1,5" is refused
        // even under German settings.
        EXPECT_EQ(numberText(1234.5), "1234.5");
        EXPECT_EQ(textToFloat("1234.5"), 1234.5);
        EXPECT_EQ(textToFloat("1,5"), std::nullopt);
    }
}

TEST_F(Conventions, DatesUseOnlyTheRegionalSeparator)
{
    // Day 31 cannot be a month, so a reading that took the month first would fail here.
    const DateTime newYearsEve = ymd(2020, 12, 31);

    useLocale(QLocale::German, QLocale::Germany);
    EXPECT_EQ(dateText(newYearsEve), "31.12.2020");
    EXPECT_EQ(textToDate("31.12.2020"), newYearsEve);
    // The digits form a valid date, so only the separator can be the reason for the refusal.
    EXPECT_EQ(textToDate("31/12/2020"), std::nullopt);

    useLocale(QLocale::Portuguese, QLocale::Brazil);
    EXPECT_EQ(dateText(newYearsEve), "31/12/2020");
    EXPECT_EQ(textToDate("31/12/2020"), newYearsEve);
    EXPECT_EQ(textToDate("31.12.2020"), std::nullopt);
}

TEST_F(Conventions, ReadingDates)
{
    useLocale(QLocale::Portuguese, QLocale::Brazil);
    // The expected years are worked out from today's date, because both the short years and a date
    // without a year depend on it.
    const int year = QDate::currentDate().year();
    const int start = year - 50;  // the hundred years of two-digit years begin here
    // Finds the year of the window that ends in the given two digits by counting up from its
    // start. A hundred years in a row hold each ending once, so the loop ends inside the window.
    // With 2024 as the current year the window starts at 1974: 4 gives 2004 and 74 gives 1974.
    const auto inWindow = [start](int shortYear) {
        int y = start;
        while (y % 100 != shortYear)
            ++y;
        return y;
    };

    // Years of one or two digits fall in the window, while three digits are taken literally, so
    // "5/6/999" is the year 999. The two built texts test both edges: in 2024, "1/1/74" is 1974
    // and "1/1/73" is 2073. They are padded with a zero so that an ending such as 05 keeps its two
    // digits. A date without a year gets the current one. Anything left over after the date, a
    // time included, makes the whole text refused.
    const struct {
        QString text;
        std::optional<DateTime> date;
    } cases[] = {
        {"1/2/2021", ymd(2021, 2, 1)},
        {" 01/02/2021 ", ymd(2021, 2, 1)},
        {"29/02/2020", ymd(2020, 2, 29)},
        {"01/01/0001", ymd(1, 1, 1)},
        {"31/12/9999", ymd(9999, 12, 31)},
        {"5/6/999", ymd(999, 6, 5)},
        {QString("1/1/%1").arg(start % 100, 2, 10, QChar('0')), ymd(start, 1, 1)},
        {QString("1/1/%1").arg((start + 99) % 100, 2, 10, QChar('0')), ymd(start + 99, 1, 1)},
        {QString("1/1/%1").arg(year % 10), ymd(inWindow(year % 10), 1, 1)},
        {"15/08", ymd(year, 8, 15)},
        {"29/02/2021", std::nullopt},
        {"31/04/2020", std::nullopt},
        {"00/01/2020", std::nullopt},
        {"1/13/2020", std::nullopt},
        {"1/1/10000", std::nullopt},
        {"1/1/0000", std::nullopt},
        {"123/1/2020", std::nullopt},
        {"31-12-2020", std::nullopt},
        {"31/12/2020x", std::nullopt},
        {"31/12/", std::nullopt},
        {"31", std::nullopt},
        {"", std::nullopt},
        {"31/12/2020 10:00", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textToDate(c.text), c.date) << "text '" << c.text.toStdString() << "'";
}

TEST(Dates, DayNumbersOverTheWholeRange)
{
    // Days are counted from 30 December 1899, which is day 0; earlier dates have negative numbers.
    // The last two values are the ends of the supported range and also the bounds of the loop
    // below.
    EXPECT_EQ(ymd(1899, 12, 30).day, 0);
    EXPECT_EQ(ymd(1900, 1, 1).day, 2);
    EXPECT_EQ(ymd(2020, 12, 31).day, 44196);
    EXPECT_EQ(ymd(1, 1, 1).day, -693593);
    EXPECT_EQ(ymd(9999, 12, 31).day, 2958465);

    // Every day from year 1 to 9999 against Qt's proleptic Gregorian calendar.
    const qint64 base = QDate(1899, 12, 30).toJulianDay();
    // Some 3.65 million days are checked in both directions. Each number is first decoded and
    // compared with Qt's calendar, then the decoded date is encoded and must give the same number
    // again. The loop stops at the first mismatch, as one wrong rule would otherwise report a
    // failure for a great many days.
    for (int64_t day = -693593; day <= 2958465; ++day) {
        int y, m, d;
        decodeDate(DateTime{day, 0}, y, m, d);
        const QDate expected = QDate::fromJulianDay(base + day);
        if (y != expected.year() || m != expected.month() || d != expected.day()) {
            ADD_FAILURE() << "day " << day << " decoded as " << d << "/" << m << "/" << y;
            break;
        }
        if (ymd(y, m, d).day != day) {
            ADD_FAILURE() << "day " << day << " does not encode back";
            break;
        }
    }
}

TEST(Dates, ImpossibleDatesAndTimesAreRefused)
{
    // Each call is one step outside a limit: 2021 is not a leap year, years run from 1 to 9999,
    // hours end at 23 and the fraction at 9999.
    EXPECT_THROW(ymd(2021, 2, 29), Error);
    EXPECT_THROW(ymd(0, 1, 1), Error);
    EXPECT_THROW(ymd(10000, 1, 1), Error);
    EXPECT_THROW(ymd(2020, 1, 1, 24), Error);
    EXPECT_THROW(ymd(2020, 1, 1, 0, 0, 0, 10000), Error);
}

TEST(Dates, SpreadsheetSerials)
{
    // The whole part of a serial is the day and the fraction is the time. Before day 0 the
    // fraction still counts forward through the day but is written with the day's sign: 29
    // December 1899 is day -1, and 06:00 is a quarter of a day, which makes -1.25 and not -0.75.
    EXPECT_DOUBLE_EQ(dateTimeToSerial(ymd(2020, 12, 31, 12)), 44196.5);
    EXPECT_DOUBLE_EQ(dateTimeToSerial(ymd(1899, 12, 29, 6)), -1.25);
    EXPECT_EQ(serialToDateTime(-1.25), ymd(1899, 12, 29, 6));
    EXPECT_EQ(serialToDateTime(44196.5), ymd(2020, 12, 31, 12));
    // A serial a hair before midnight rounds into the next day, not to 24:00.
    EXPECT_EQ(serialToDateTime(44196.99999999999), ymd(2021, 1, 1));
    // A time with a single ten-thousandth of a second must survive the trip through a double. That
    // step is about 1.2E-9 of a day, and a double of this size is much finer, so rounding to the
    // nearest step gives it back.
    const DateTime odd = ymd(1987, 6, 5, 4, 3, 2, 1);
    EXPECT_EQ(serialToDateTime(dateTimeToSerial(odd)), odd);
    // Unlike the text readers, which return an empty optional, this conversion throws on a serial
    // that is not a number or lies far outside the supported days.
    EXPECT_THROW(serialToDateTime(std::nan("")), Error);
    EXPECT_THROW(serialToDateTime(1e12), Error);
}

TEST_F(Conventions, TimeText)
{
    useLocale(QLocale::Portuguese, QLocale::Brazil);
    // The fraction of a second is cut off, not rounded: 9999 ten-thousandths after 09:05:07 still
    // show as 07.
    EXPECT_EQ(timeText(ymd(1899, 12, 30, 14, 15)), "14:15:00");
    EXPECT_EQ(timeText(ymd(1899, 12, 30, 9, 5, 7, 9999)), "09:05:07");
    // The time is left out only at exact midnight. One ten-thousandth of a second is enough to
    // bring it back, although it then shows as 00:00:00.
    EXPECT_EQ(dateTimeText(ymd(2020, 12, 31)), "31/12/2020");
    EXPECT_EQ(dateTimeText(ymd(2020, 12, 31, 14, 15, 30)), "31/12/2020 14:15:30");
    EXPECT_EQ(dateTimeText(ymd(2020, 12, 31, 0, 0, 0, 1)), "31/12/2020 00:00:00");
    EXPECT_EQ(dateText(ymd(5, 1, 2)), "02/01/0005");
}

TEST(Times, Reading)
{
    // Places a time on day 0, so the comparison also checks that a text holding just a time is
    // read onto that day.
    const auto t = [](int h, int m, int s = 0, int f = 0) -> std::optional<DateTime> {
        return ymd(1899, 12, 30, h, m, s, f);
    };
    // Hours and minutes are required, seconds and up to four fraction digits are optional. The
    // fraction is read as a decimal, so ".5" is 5000 units and not 5. With AM or PM the hour must
    // be a twelve-hour one: 12 AM is hour 0, 12 PM stays 12, and 13 PM is refused.
    const struct {
        const char* text;
        std::optional<DateTime> time;
    } cases[] = {
        {"14:15", t(14, 15)},
        {"14:15:30", t(14, 15, 30)},
        {"9:5:7", t(9, 5, 7)},
        {" 14:15:30.5 ", t(14, 15, 30, 5000)},
        {"14:15:30.1234", t(14, 15, 30, 1234)},
        {"2:15 PM", t(14, 15)},
        {"2:15pm", t(14, 15)},
        {"12:30 AM", t(0, 30)},
        {"12:30 PM", t(12, 30)},
        {"23:59:59", t(23, 59, 59)},
        {"24:00", std::nullopt},
        {"14:60", std::nullopt},
        {"14:15:60", std::nullopt},
        {"13:00 PM", std::nullopt},
        {"14", std::nullopt},
        {"14:15:30.12345", std::nullopt},
        {"14.15", std::nullopt},
        {"14:15 XM", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textToTime(c.text), c.time) << "text '" << c.text << "'";
}

TEST_F(Conventions, ReadingDatesWithTimes)
{
    useLocale(QLocale::German, QLocale::Germany);
    // The date comes first and may stand alone, but a time alone is refused. At least one blank
    // must separate the two; more are accepted. The date part keeps to the regional separator, so
    // the slashes are refused under German settings.
    EXPECT_EQ(textToDateTime("31.12.2020 14:15:30"), ymd(2020, 12, 31, 14, 15, 30));
    EXPECT_EQ(textToDateTime("31.12.2020   2:15 PM"), ymd(2020, 12, 31, 14, 15));
    EXPECT_EQ(textToDateTime("31.12.2020"), ymd(2020, 12, 31));
    EXPECT_EQ(textToDateTime(dateTimeText(ymd(2001, 2, 3, 4, 5, 6))), ymd(2001, 2, 3, 4, 5, 6));
    EXPECT_EQ(textToDateTime("31.12.202014:15"), std::nullopt);
    EXPECT_EQ(textToDateTime("31.12.2020 25:00"), std::nullopt);
    EXPECT_EQ(textToDateTime("31/12/2020 14:15"), std::nullopt);
    EXPECT_EQ(textToDateTime("14:15"), std::nullopt);
}

TEST(Messages, AreTheRunTimesWords)
{
    EXPECT_EQ(notAnIntegerMessage("abc"), "'abc' is not a valid integer value");
    EXPECT_EQ(notAFloatMessage("1,5"), "'1,5' is not a valid floating point value");
    EXPECT_EQ(notADateMessage("31/12/2020"), "'31/12/2020' is not a valid date");
    EXPECT_EQ(notATimeMessage("25:00"), "'25:00' is not a valid time");
    EXPECT_EQ(notADateTimeMessage("x"), "'x' is not a valid date and time");
    // Input that looks like placeholders of QString::arg must come out as typed. A second arg()
    // over the finished message would replace them.
    EXPECT_EQ(notAnIntegerMessage("%1 %2"), "'%1 %2' is not a valid integer value");
}

// ---------------------------------------------------------------------------
// Small routines

TEST(Routines, PreencheZeros)
{
    // The result has exactly the width asked for, so a number that is too long loses its leading
    // digits: 1234 at width 2 gives "34". A width of zero or less gives an empty text.
    const struct {
        int32_t value, width;
        const char* text;
    } cases[] = {
        {7, 3, "007"}, {0, 2, "00"}, {123, 3, "123"}, {5, 1, "5"}, {0, 3, "000"},
        {42, 2, "42"}, {1234, 2, "34"}, {5, 0, ""}, {5, -3, ""},
        {2147483647, 12, "002147483647"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PreencheZeros(c.value, c.width), c.text) << c.value << " width " << c.width;

    // Tells whether a number can be padded to the width without losing digits. Zero needs one
    // digit, and a negative number does not fit at any width tried here, since the padding has no
    // place for a sign.
    EXPECT_TRUE(fitsWidth(123, 3));
    EXPECT_TRUE(fitsWidth(0, 1));
    EXPECT_FALSE(fitsWidth(1234, 3));
    EXPECT_FALSE(fitsWidth(0, 0));
    EXPECT_FALSE(fitsWidth(-1, 5));
    EXPECT_TRUE(fitsWidth(std::numeric_limits<int64_t>::max(), 19));
}

TEST(Routines, FolderPaths)
{
    // A slash is added unless the path already ends in one, so an empty path becomes the root
    // folder. A backslash does not count as a separator and gets a slash after it.
    EXPECT_EQ(IncluiBarra(""), "/");
    EXPECT_EQ(IncluiBarra("/opt/quarvo/"), "/opt/quarvo/");
    EXPECT_EQ(IncluiBarra("/opt/quarvo"), "/opt/quarvo/");
    EXPECT_EQ(IncluiBarra("C:\\x\\"), "C:\\x\\/");

    const QString folder = PastaAplicacao();
    EXPECT_TRUE(folder.endsWith('/')) << folder.toStdString();
    // The running program must be found in the folder returned, which ties the result to the
    // executable's place and not to the current directory.
    const QString exe = QFileInfo(QCoreApplication::arguments().at(0)).fileName();
    EXPECT_TRUE(QFile::exists(folder + exe)) << (folder + exe).toStdString();
}

// ---------------------------------------------------------------------------
// Text files

namespace {

class TextFiles : public ::testing::Test {
protected:
    // Creates the file, or replaces one of the same name, and returns its full path. The file is
    // closed on return, so the caller reads complete contents. The open is checked with EXPECT
    // because gtest's ASSERT macros cannot be used in a function that returns a value.
    QString write(const QByteArray& bytes, const QString& name = "f.txt")
    {
        const QString path = dir_.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // Collects lines until the reader reports the end. The end comes as the return value and not
    // as an empty line, which keeps a file with one empty line apart from an empty file.
    static QList<QByteArray> rawLines(const QString& path)
    {
        TextFileReader reader(path);
        QList<QByteArray> lines;
        QByteArray line;
        while (reader.readRawLine(line))
            lines.append(line);
        return lines;
    }
    // Returns the message of the IoError the action throws. An action that succeeds gives "no
    // error", so a failure that does not happen shows up as a mismatch; another kind of exception
    // passes through and fails the test.
    static QString ioMessage(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const IoError& e) {
            return e.message();
        }
        return "no error";
    }
    // Each test has its own fixture object and so its own empty folder, deleted with its contents
    // afterwards.
    QTemporaryDir dir_;
};

// All 256 byte values in order, so the position of a byte equals its value; the tests below rely
// on that when they index or remove.
QByteArray allBytes()
{
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes.append(char(b));
    return bytes;
}

}  // namespace

TEST_F(TextFiles, LineEnds)
{
    using L = QList<QByteArray>;
    // LF ends a line, CR is dropped wherever it stands, and Ctrl-Z (0x1A) ends the text. What
    // precedes Ctrl-Z on its line still counts as a line, but directly after a line end it adds
    // none. The literals are split after \x1A because a following letter such as b would be read
    // as part of the hexadecimal escape.
    const struct {
        QByteArray bytes;
        L lines;
    } cases[] = {
        {"a\r\nb\r\n", L{"a", "b"}},
        {"a\nb\n", L{"a", "b"}},
        {"a\nb", L{"a", "b"}},
        {"a\rb\r\n", L{"ab"}},
        {"a\n\nb", L{"a", "", "b"}},
        {"\n", L{""}},
        {"", L{}},
        {"a\x1A" "b\nc\n", L{"a"}},
        {"a\r\n\x1A" "b", L{"a"}},
        {"\x1A" "abc", L{}},
        {"\xEF\xBB\xBFx\r\n", L{"\xEF\xBB\xBFx"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rawLines(write(c.bytes)), c.lines) << c.bytes.toHex().toStdString();
}

TEST_F(TextFiles, ByteOrderMarkIsThreeCharacters)
{
    // The three bytes of the mark are decoded as Windows-1252 like the rest of the line, so they
    // arrive as three ordinary characters and are not removed.
    TextFileReader reader(write("\xEF\xBB\xBFServidor:C:\r\n"));
    QString line;
    ASSERT_TRUE(reader.readLine(line));
    EXPECT_EQ(line, QString::fromUtf8("ï»¿Servidor:C:"));
}

TEST_F(TextFiles, BlockBoundaries)
{
    // With one byte less than a block in front, the next byte is the last of the first block, and
    // whatever follows it is seen only after another read. The last two cases fill the block
    // exactly: a line end or the end of the file right at the border must not produce an extra
    // line.
    const qsizetype n = TextFileReader::blockSize;
    const QByteArray xs(n - 1, 'x');
    using L = QList<QByteArray>;
    const struct {
        QByteArray bytes;
        L lines;
    } cases[] = {
        {xs + "\r\ny", L{xs, "y"}},       // CR last of a block, LF first of the next
        {xs + "\rz\n", L{xs + "z"}},      // lone CR last of a block
        {xs + "\n\x1A" "more", L{xs}},     // Ctrl-Z first of the next block
        {QByteArray(n, 'x') + "\n", L{QByteArray(n, 'x')}},
        {QByteArray(n, 'x'), L{QByteArray(n, 'x')}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rawLines(write(c.bytes)), c.lines) << "file of " << c.bytes.size() << " bytes";
}

TEST_F(TextFiles, LongLineAndRewind)
{
    // Running numbers, not one repeated character, make a piece that is lost, doubled or swapped
    // between reads change the comparison.
    QByteArray longLine;
    for (int i = 0; longLine.size() < 1'000'000; ++i)
        longLine += QByteArray::number(i) + ' ';
    TextFileReader reader(write(longLine + "\r\nend\r\n"));
    // The second pass must read the same lines after a rewind from the end. Asking twice at the
    // end checks that the reader stays there.
    for (int pass = 0; pass < 2; ++pass) {
        QByteArray line;
        ASSERT_TRUE(reader.readRawLine(line));
        EXPECT_EQ(line, longLine);
        ASSERT_TRUE(reader.readRawLine(line));
        EXPECT_EQ(line, "end");
        EXPECT_FALSE(reader.readRawLine(line));
        EXPECT_FALSE(reader.readRawLine(line));
        reader.rewind();
    }
}

TEST(Windows1252, EveryByteRoundTrips)
{
    const QByteArray bytes = allBytes();
    const QString text = decodeWindows1252(bytes);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(encodeWindows1252(text), bytes);
    EXPECT_TRUE(representableInWindows1252(text));
    EXPECT_EQ(text.at(0x80), QChar(0x20AC));
    // Byte 0x81 has no character in Windows-1252 and is mapped to the code of the same number, so
    // that it too can be written back unchanged.
    EXPECT_EQ(text.at(0x81), QChar(0x81));
    EXPECT_EQ(text.at(0x9F), QChar(0x0178));
    EXPECT_EQ(text.at(0xE1), QChar(0xE1));
    // Every byte is a different character.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(text.indexOf(text.at(i)), i) << "byte " << i;
}

TEST(Windows1252, UnrepresentableCharactersBecomeQuestionMarks)
{
    EXPECT_EQ(encodeWindows1252(QString::fromUtf8("Olá €")), "Ol\xE1 \x80");
    EXPECT_EQ(encodeWindows1252(QString::fromUtf8("aāb")), "a?b");
    // The emoji takes two UTF-16 units in a QString but must become a single question mark.
    EXPECT_EQ(encodeWindows1252(QString::fromUtf8("a\U0001F600b")), "a?b");
    EXPECT_FALSE(representableInWindows1252(QString::fromUtf8("ā")));
}

TEST_F(TextFiles, EveryByteReadsBackFromAFile)
{
    QByteArray bytes = allBytes();
    // Ctrl-Z, CR and LF have a meaning to the reader and would not come back as text. They are
    // removed from the highest position down, because each removal shifts the bytes behind it:
    // taking 10 out first would move CR to 12.
    bytes.remove(26, 1);
    bytes.remove(13, 1);
    bytes.remove(10, 1);
    TextFileReader reader(write(bytes));
    QString line;
    ASSERT_TRUE(reader.readLine(line));
    EXPECT_EQ(line, decodeWindows1252(bytes));
    EXPECT_EQ(encodeWindows1252(line), bytes);
}

TEST_F(TextFiles, WritingReplacesTheFileWithCrLfLines)
{
    // The old contents are longer than the new, so any remainder left behind would show in the
    // comparison.
    const QString path = write(QByteArray(1000, 'z'));
    writeTextFileLines(path, {QString::fromUtf8("Olá"), "", "192.168.0.1:C:"});
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The raw bytes are compared as well, because the reader accepts several kinds of line end and
    // would hide a wrong one. The empty line and the last line get their CR LF too.
    EXPECT_EQ(f.readAll(), "Ol\xE1\r\n\r\n192.168.0.1:C:\r\n");
    EXPECT_EQ(rawLines(path), (QList<QByteArray>{"Ol\xE1", "", "192.168.0.1:C:"}));
}

TEST_F(TextFiles, FailuresCarryTheRunTimesMessages)
{
    const QString missing = dir_.filePath("missing.txt");
    const QString inMissingFolder = dir_.filePath("nofolder/x.txt");
    // A plain file used as if it were a folder, which the system reports with a different error
    // than a missing path.
    const QString notAFolder = write("x", "plain") + "/x.txt";
    // A name of 5000 characters is longer than the file system accepts.
    const QString tooLong = dir_.filePath(QString(5000, 'n'));

    EXPECT_EQ(ioMessage([&] { TextFileReader r(missing); }), "File not found");
    EXPECT_EQ(ioMessage([&] { TextFileReader r(inMissingFolder); }), "File not found");
    EXPECT_EQ(ioMessage([&] { TextFileReader r(notAFolder); }), "File not found");
    EXPECT_EQ(ioMessage([&] { TextFileReader r(""); }), "Invalid filename");
    EXPECT_EQ(ioMessage([&] { TextFileReader r(tooLong); }), "Invalid filename");
    EXPECT_EQ(ioMessage([&] { TextFileReader r(dir_.path()); }), "File access denied");
    EXPECT_EQ(ioMessage([&] { writeTextFileLines(inMissingFolder, {"x"}); }), "File not found");
    EXPECT_EQ(ioMessage([&] { writeTextFileLines(dir_.path(), {"x"}); }), "File access denied");
    EXPECT_EQ(ioMessage([&] { writeTextFileLines("", {"x"}); }), "Invalid filename");

    // A device that refuses the transfer itself: nothing is mapped at
    // address 0 of this process, and a full disk takes no bytes.
    EXPECT_EQ(ioMessage([&] {
                  // The process may open its own memory file, so the error comes from the transfer
                  // and carries the system's number instead of one of the worded messages.
                  TextFileReader r("/proc/self/mem");
                  QByteArray line;
                  r.readRawLine(line);
              }),
              QString("I/O error %1").arg(EIO));
    if (QFile::exists("/dev/full")) {
        EXPECT_EQ(ioMessage([&] { writeTextFileLines("/dev/full", {"x"}); }),
                  QString("I/O error %1").arg(ENOSPC));
    }
}

// Run by the next test in a process of its own under a file-size limit.
TEST(TextFilesChild, WritesUnderTheLimit)
{
    // The parent test passes the target path in the environment. In an ordinary run of all tests
    // the variable is not set and this one is skipped.
    const QString path = qEnvironmentVariable("QUARVO_TEXTFILE_TARGET");
    if (path.isEmpty())
        GTEST_SKIP() << "run by WriteThatFailsKeepsThePreviousFile only";
    // By default this signal ends the process when a write goes past the limit. Ignored, it lets
    // the write fail with EFBIG, which can then be reported.
    std::signal(SIGXFSZ, SIG_IGN);  // as the program does
    try {
        // Two lines of 300 characters with their line ends make 604 bytes, over the 400 the parent
        // allows, though the first line alone would fit.
        writeTextFileLines(path, {QString(300, u'n'), QString(300, u'v')});
        std::puts("WRITTEN");
    } catch (const IoError& e) {
        std::printf("FAILED %s\n", qPrintable(e.message()));
    }
    std::fflush(stdout);
}

// The disk fills up while the settings file is written: the write fails with
// the run-time's message, the previous file stays whole and nothing else is
// left in the folder.
TEST_F(TextFiles, WriteThatFailsKeepsThePreviousFile)
{
    const QByteArray previous = "servidor-anterior:\r\n";
    const QString path = write(previous, "Config.txt");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUARVO_TEXTFILE_TARGET", path);
    child.setProcessEnvironment(env);
    // Runs in the child process before the test program is started there, so the limit holds for
    // the child and not for the parent. It applies to regular files; the child's output goes
    // through a pipe and still arrives.
    child.setChildProcessModifier([] {
        const rlimit limit{400, 400};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    // Starts this same test program again with a filter that picks just the child test.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=TextFilesChild.*"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    // The text is printed only if the child really tried to write and failed for size; a child
    // that was skipped or killed by the signal would not produce it.
    EXPECT_TRUE(out.contains(QString("FAILED I/O error %1").arg(EFBIG))) << out.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), previous);
    // Hidden entries are listed as well, so a temporary file with a leading dot would also be
    // found.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Config.txt"});
}

TEST(IoErrors, ErrnoToTheRunTimesWords)
{
    // Errors met when opening a file are grouped into a few worded messages; those without a
    // wording show the system's number, such as 5 for EIO and 28 for ENOSPC on Linux.
    const struct {
        int err;
        const char* message;
    } cases[] = {
        {ENOENT, "File not found"},       {ENOTDIR, "File not found"},
        {EACCES, "File access denied"},   {EPERM, "File access denied"},
        {EISDIR, "File access denied"},   {EMFILE, "Too many open files"},
        {ENFILE, "Too many open files"},  {ENAMETOOLONG, "Invalid filename"},
        {EINVAL, "Invalid filename"},     {EIO, "I/O error 5"},
        {ENOSPC, "I/O error 28"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IoError::fromErrno(c.err).message(), c.message) << "errno " << c.err;
    // A failed transfer keeps the number even where fromErrno has words: EACCES is "I/O error 13"
    // here and "File access denied" above.
    EXPECT_EQ(IoError::transferFailure(EACCES).message(), "I/O error 13");
}

// An edit shown line by line and joined again: lines the edit left alone keep
// their own line ends, new breaks get the text's usual one.
TEST(EditedLines, KeepTheLineEndsTheEditDidNotTouch) {
    // The character an editor inserts for Shift+Enter: a break within the line, not a new line of
    // the list.
    const QChar ls = QChar::LineSeparator;
    // The edited list holds the lines without their ends, so a text ending in a line break has an
    // empty last entry. A new break takes the most frequent end of the original: with two CR LF
    // and one LF it becomes CR LF, while the untouched LF stays. Without any end to copy it is LF.
    // A line separator becomes a real break in a line that was edited, but stays as it is in a
    // line left alone.
    const struct {
        const char* name;
        QString original;
        QStringList edited;
        QString expected;
    } cases[] = {
        {"untouched CRLF", "linha1\r\nlinha2", {"linha1", "linha2"}, "linha1\r\nlinha2"},
        {"a line changed", "linha1\r\nlinha2", {"linha1!", "linha2"}, "linha1!\r\nlinha2"},
        {"a line added at the end", "linha1\r\nlinha2", {"linha1", "linha2", "linha3"}, "linha1\r\nlinha2\r\nlinha3"},
        {"a line added in the middle", "a\r\nc\r\n", {"a", "b", "c", ""}, "a\r\nb\r\nc\r\n"},
        {"lines joined", "a\r\nb", {"ab"}, "ab"},
        {"everything deleted", "a\r\nb", {""}, ""},
        {"mixed ends kept where untouched", "a\nb\r\nc\rd", {"a", "b", "c", "d"}, "a\nb\r\nc\rd"},
        {"mixed: a new break gets the most used", "a\r\nb\r\nc\nd", {"a", "b", "c", "d", "e"}, "a\r\nb\r\nc\nd\r\ne"},
        {"no line end before: LF", "abc", {"abc", "def"}, "abc\ndef"},
        {"typed text", "", {"SELECT 1", "FROM X"}, "SELECT 1\nFROM X"},
        {"no-break spaces and tabs stay", QString("a\u00A0b\r\n\tc"), {QString("a\u00A0b!"), "\tc"},
         QString("a\u00A0b!\r\n\tc")},
        {"Shift+Enter in an edited line", "a\r\nb", {QString("a") + ls + "x", "b"}, "a\r\nx\r\nb"},
        {"a line separator read from the field stays", QString("a") + ls + "b\r\nc", {QString("a") + ls + "b", "c!"},
         QString("a") + ls + "b\r\nc!"},
        {"trailing CRLF kept", "a\r\n", {"a", ""}, "a\r\n"},
        {"empty lines", "\r\n\r\n", {"", "", ""}, "\r\n\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(joinEditedLines(c.original, c.edited), c.expected) << c.name;
}

// ---- tab-separated text ----------------------------------------------------------

TEST(TabSeparated, ReadsWhatSpreadsheetsCopy) {
    // A line end closes a row and does not open another, so "a\n\n" has two rows and the second
    // holds one empty value. Quotes count only at the start of a value, where they protect tabs
    // and line ends and a doubled quote stands for one. If the closing quote is missing, the
    // opening one is plain text and the tab separates again.
    struct Case {
        const char* name;
        QString text;
        QList<QStringList> rows;
    } cases[] = {
        {"empty", "", {}},
        {"one empty value", "\n", {{""}}},
        {"no final line end", "a\tb", {{"a", "b"}}},
        {"windows line ends", "a\tb\r\nc\td\r\n", {{"a", "b"}, {"c", "d"}}},
        {"old mac line ends", "a\rb\r", {{"a"}, {"b"}}},
        {"empty values", "\t\n\tx\n", {{"", ""}, {"", "x"}}},
        {"empty last line kept", "a\n\n", {{"a"}, {""}}},
        {"trailing tab", "a\t", {{"a", ""}}},
        {"quoted", "\"a\tb\"\t\"c\r\nd\"\n", {{"a\tb", "c\r\nd"}}},
        {"doubled quotes", "\"x \"\"y\"\"\"\n", {{"x \"y\""}}},
        {"text after the closing quote", "\"a\"b\tc\n", {{"ab", "c"}}},
        {"quote inside a plain value", "a\"b\n", {{"a\"b"}}},
        {"quote never closed", "\"ab\tc\n", {{"\"ab", "c"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(quarvo::tsvRows(c.text), c.rows) << c.name;
}

TEST(TabSeparated, QuotesOnlyWhatMustBeAndReadsItBack) {
    // The first row has a value for each reason to quote: a tab, a line end of either kind and a
    // quote, even one in the middle. The row with a single empty value must be written as a bare
    // line end, or it would be lost on reading.
    const QList<QStringList> rows = {{"plain", "", "tab\there", "line\nend", "cr\rlf\r\n", "\"quoted\"", "a\"b"},
                                     {""},
                                     {"ação 日本", "; --"}};
    const QString text = quarvo::tsvText(rows);
    // The first row is compared as text, because reading back alone would also accept quotes that
    // are not needed. The plain and the empty value stay bare, and inner quotes are doubled.
    EXPECT_TRUE(text.startsWith("plain\t\t\"tab\there\"\t\"line\nend\"\t\"cr\rlf\r\n\"\t\"\"\"quoted\"\"\"\t\"a\"\"b\"\n"))
        << text.toStdString();
    EXPECT_EQ(quarvo::tsvRows(text), rows);
}
