#pragma once
// The program's number, date and time conventions and every conversion
// between text and numbers, dates or times that the rest of the program uses.
// AjustaFormatos installs the conventions; all conversions read them.

#include <QString>
#include <cstdint>
#include <optional>

namespace quarvo {

struct FormatSettings {
    QChar decimalSeparator = '.';
    QChar thousandSeparator = ',';
    QChar dateSeparator = '/';          // from the regional settings
    QString shortDateFormat = "dd/mm/yyyy";
    QString longDateFormat = "dd/mm/yyyy";
    QChar timeSeparator = ':';
    QString timeAMString = "AM";
    QString timePMString = "PM";
    QString shortTimeFormat = "HH:MM:SS";
    QString longTimeFormat = "HH:MM:SS";
    QString currencyString = "R$";
    int twoDigitYearCenturyWindow = 50;
};

// Builds a fresh record from the regional settings (QLocale(), the default
// locale, so tests can switch it with QLocale::setDefault), sets the program's
// fields and installs it as a whole.
void AjustaFormatos();
const FormatSettings& formatSettings();

// A date and time as the database holds it: whole days since 30/12/1899
// (day 0, the "date 0" of a null) and the time of day in 1/10000 second.
struct DateTime {
    int64_t day = 0;
    uint32_t fraction = 0;  // 0 .. 863'999'999
    static constexpr uint32_t fractionsPerSecond = 10000;
    static constexpr uint32_t fractionsPerDay = 86400u * fractionsPerSecond;
    bool operator==(const DateTime&) const = default;
};

// A proleptic Gregorian date from 01/01/0001 to 31/12/9999.
bool isValidDate(int year, int month, int day);
// Throws Error for a date or time that does not exist; fraction in 1/10000 s.
DateTime dateTimeFromYmd(int year, int month, int day, int hour = 0, int minute = 0,
                         int second = 0, int fraction = 0);
void decodeDate(const DateTime& dt, int& year, int& month, int& day);
void decodeTime(const DateTime& dt, int& hour, int& minute, int& second, int& fraction);
// Days since 30/12/1899 plus the fraction of the day, as spreadsheets count
// (before day 0 the time still counts forward: -1.25 is 29/12/1899 06:00).
double dateTimeToSerial(const DateTime& dt);
// The nearest 1/10000 s; throws Error outside the years 1 to 9999 and for NaN.
DateTime serialToDateTime(double serial);
DateTime now();

// Number text: general form, at most 15 significant digits, no trailing zeros,
// exponent form ("1E15", "1.5E-5") below 0.0001 and from 1E15 up.
QString numberText(double value);
// A fixed-point amount (value * 10000 in an int64) with its trailing zeros dropped.
QString currencyText(int64_t scaled);
// Exact decimal text of value / 10^decimals (decimals >= 0), trailing zeros dropped:
// scaledText(1250, 2) == "12.5".
QString scaledText(int64_t value, int decimals);

// Readers: std::nullopt when the text does not convert. Leading and trailing
// blanks are allowed around numbers; the thousands separator is not.
std::optional<int32_t> textToInt(const QString& text);
std::optional<int64_t> textToInt64(const QString& text);
std::optional<double> textToFloat(const QString& text);
// Text to a fixed-point amount (four decimals), halfway cases to the even
// neighbour; numbers beyond the int64 range are refused.
std::optional<int64_t> textToCurrency(const QString& text);
// Text to the integer number * 10^decimals (decimals >= 0), exactly when the text
// has no exponent, halfway cases to even: textToScaled("12.345", 2) == 1234.
std::optional<int64_t> textToScaled(const QString& text, int decimals);
// value * 10^decimals rounded half to even; refused outside int64 and for NaN
// or an infinity. The decimal rounded is the shortest text that reads back as
// the double (what the operator sees), so 2.675 at two decimals gives 268.
std::optional<int64_t> floatToScaled(double value, int decimals);

// Date text dd<sep>mm<sep>yyyy; time text HH:MM:SS; date-time text is the date
// followed by " " and the time, the time left out when it is midnight.
QString dateText(const DateTime& dt);
QString timeText(const DateTime& dt);
QString dateTimeText(const DateTime& dt);

// Day, month and year in that order with the date separator; one or two digit
// years fall in the window of 50; day and month alone take the current year.
std::optional<DateTime> textToDate(const QString& text);
// H:M[:S[.fraction]] on the 24-hour clock (AM/PM markers accepted).
std::optional<DateTime> textToTime(const QString& text);
// A date, optionally followed by blanks and a time.
std::optional<DateTime> textToDateTime(const QString& text);

// The failure a conversion raises: a message in the run-time's words.
QString notAnIntegerMessage(const QString& text);     // "'abc' is not a valid integer value"
QString notAFloatMessage(const QString& text);        // "'abc' is not a valid floating point value"
QString notADateMessage(const QString& text);         // "'abc' is not a valid date"
QString notATimeMessage(const QString& text);         // "'abc' is not a valid time"
QString notADateTimeMessage(const QString& text);     // "'abc' is not a valid date and time"

}  // namespace quarvo
