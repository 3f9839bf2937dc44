/*
 * Holds the fixed table that pairs each language code with the English name the clean-up uses for
 * it. The table is built at compile time and handed out by reference, so every caller reads the
 * same storage and no call builds or copies anything.
 */
#include "models/LanguageNames.h"

namespace lmr {

// Some English names are not the usual ones ("Portugal" for pt, "Japan" for jp beside "Japanese"
// for ja, no "no" entry): clients show them as section names and send them back in purges, so
// they stay exactly as they are.
const std::array<std::pair<std::string_view, std::string_view>, 111>& languageNameTable() {
  // The entry count must match the declared size of 111. A list with more entries fails to
  // compile. A shorter list compiles, but its trailing pairs are left as two empty views, so any
  // change to the table must also change the size here and in the header.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 111> table{{
      {"en", "English"},     {"fr", "French"},       {"de", "German"},      {"it", "Italian"},
      {"nl", "Dutch"},       {"sv", "Swedish"},      {"es", "Spanish"},     {"da", "Danish"},
      {"nb", "Norwegian"},   {"he", "Hebrew"},       {"ja", "Japanese"},    {"ar", "Arabic"},
      {"fi", "Finnish"},     {"el", "Greek"},        {"is", "Icelandic"},   {"mt", "Maltese"},
      {"tr", "Turkish"},     {"hr", "Croatian"},     {"zh", "Chinese"},     {"ur", "Urdu"},
      {"hi", "Hindi"},       {"th", "Thai"},         {"ko", "Korean"},      {"lt", "Lithuanian"},
      {"pl", "Polish"},      {"hu", "Hungarian"},    {"et", "Estonian"},    {"lv", "Latvian"},
      {"se", "Sami"},        {"fo", "Faroese"},      {"fa", "Farsi"},       {"ru", "Russian"},
      {"pt", "Portugal"},    {"jp", "Japan"},        {"ga", "Irish"},       {"sq", "Albanian"},
      {"ro", "Romanian"},    {"cs", "Czech"},        {"sk", "Slovak"},      {"sl", "Slovenian"},
      {"yi", "Yiddish"},     {"sr", "Serbian"},      {"mk", "Macedonian"},  {"bg", "Bulgarian"},
      {"uk", "Ukrainian"},   {"be", "Byelorussian"}, {"uz", "Uzbek"},       {"kk", "Kazakh"},
      {"az", "Azerbaijani"}, {"hy", "Armenian"},     {"ka", "Georgian"},    {"mo", "Moldavian"},
      {"ky", "Kirghiz"},     {"tg", "Tajiki"},       {"tk", "Turkmen"},     {"mn", "Mongolian"},
      {"ps", "Pashto"},      {"ku", "Kurdish"},      {"ks", "Kashmiri"},    {"sd", "Sindhi"},
      {"bo", "Tibetan"},     {"ne", "Nepali"},       {"sa", "Sanskrit"},    {"mr", "Marathi"},
      {"bn", "Bengali"},     {"as", "Assamese"},     {"gu", "Gujarati"},    {"pa", "Punjabi"},
      {"or", "Oriya"},       {"ml", "Malayalam"},    {"kn", "Kannada"},     {"ta", "Tamil"},
      {"te", "Telugu"},      {"si", "Sinhalese"},    {"my", "Burmese"},     {"km", "Khmer"},
      {"lo", "Lao"},         {"vi", "Vietnamese"},   {"id", "Indonesian"},  {"tl", "Tagalog"},
      {"ms", "Malay"},       {"am", "Amharic"},      {"ti", "Tigrinya"},    {"om", "Oromo"},
      {"so", "Somali"},      {"sw", "Swahili"},      {"rw", "Kinyarwanda"}, {"rn", "Rundi"},
      {"mg", "Malagasy"},    {"eo", "Esperanto"},    {"cy", "Welsh"},       {"eu", "Basque"},
      {"ca", "Catalan"},     {"la", "Latin"},        {"qu", "Quechua"},     {"gn", "Guarani"},
      {"ay", "Aymara"},      {"tt", "Tatar"},        {"ug", "Uighur"},      {"dz", "Dzongkha"},
      {"jv", "Javanese"},    {"su", "Sundanese"},    {"gl", "Galician"},    {"af", "Afrikaans"},
      {"br", "Breton"},      {"iu", "Inuktitut"},    {"gd", "Scottish"},    {"gv", "Manx"},
      {"to", "Tongan"},      {"kl", "Greenlandic"},  {"nn", "Nynorsk"},
  }};
  // The static table lives for the whole program, and its views point into string literals, so
  // callers may keep the returned reference and the views in it for as long as they like.
  return table;
}

} // namespace lmr
