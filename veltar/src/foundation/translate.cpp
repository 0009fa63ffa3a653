/*
 * Looks up translations of wide texts through gettext, builds error messages, and maps locale
 * names to packed numeric codes. A lookup first asks a shared, mutex-guarded cache, then converts
 * the text to a UTF-8 key, calls gettext and stores the answer, provided that gettext's generation
 * counter has not moved meanwhile. Locale names are resolved against two fixed tables whose row
 * numbers form the packed code, and the folder listing runs each subfolder's name through that
 * same parser. Unlike the conversions that drop bad input, the UTF-8 helpers here fail on it.
 */
#include "foundation/translate.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <libintl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/arrays.h"
#include "foundation/iconv_thread.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"

namespace {

// ---- UTF-8 through iconv ----------------------------------------------------

// Converts inBytes bytes into out (resized to the result). False on an
// invalid or incomplete sequence.
bool Convert(const char* from, const char* to, const char* in, size_t inBytes, std::string& out,
             size_t maxOutBytes) {
    // maxOutBytes must be a true upper bound for the result: a full target counts as failure here,
    // just like bad input. After a failure out holds leftovers, so callers must not use it.
    const ThreadIconv cd(from, to);
    if (!cd.ok()) return false;
    out.resize(maxOutBytes);
    char* src = const_cast<char*>(in);
    char* dst = out.data();
    size_t left = inBytes, room = maxOutBytes;
    if (iconv(cd.get(), &src, &left, &dst, &room) == static_cast<size_t>(-1)) return false;
    // Writes out anything the converter still holds; only after this does room tell the final
    // length.
    if (iconv(cd.get(), nullptr, nullptr, &dst, &room) == static_cast<size_t>(-1)) return false;
    out.resize(maxOutBytes - room);
    return true;
}

// The UTF-8 form of a wide text, without its NUL. A code point takes at most
// four bytes; a surrogate or a value past U+10FFFF makes it fail.
bool WideToUtf8(const wchar_t* text, std::string& out) {
    // An empty text passes with zero bytes on both sides and gives an empty result.
    const size_t n = std::wcslen(text);
    // glibc's converter passes values above U+10FFFF, which no UTF-8 reader
    // (nor a catalogue key) accepts.
    for (size_t i = 0; i < n; ++i)
        if (static_cast<uint32_t>(text[i]) > 0x10FFFF) return false;
    // Four bytes a character is the worst case, so the target cannot run full.
    return Convert("WCHAR_T", "UTF-8", reinterpret_cast<const char*>(text), n * sizeof(wchar_t), out, n * 4);
}

bool Utf8ToWide(const char* text, std::wstring& out) {
    const size_t n = std::strlen(text);
    std::string bytes;
    // Every UTF-8 byte yields at most one character.
    if (!Convert("UTF-8", "WCHAR_T", text, n, bytes, n * sizeof(wchar_t))) return false;
    // Copied, not cast: a std::string's bytes need not be aligned for wchar_t.
    out.resize(bytes.size() / sizeof(wchar_t));
    // Both strings have their final size here; the terminator is not in bytes but is supplied by
    // std::wstring itself.
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(wchar_t));
    return true;
}

// ---- Lookup -------------------------------------------------------------------

}  // namespace

// gettext's catalogue generation: raised by each change of locale, binding
// or default domain, and by the program with each change of language.
extern "C" int _nl_msg_cat_cntr;

namespace {

// Answers given before, by domain and text: gettext converts, hashes and
// searches its catalogues anew for every call, and a clock's label is asked
// for at every tick. The answers are dropped when gettext's generation moves
// on, so a new language is looked up afresh. A text without translation is
// kept as such: the caller gets its own pointer back, as from gettext.
class Answers {
public:
    // Found: *translation is the catalogue's text, or null for none.
    bool Find(const char* domain, const wchar_t* text, const wchar_t** translation) {
        std::lock_guard<std::mutex> lock(mutex_);
        // After a change of generation the cache has just been emptied, so there is nothing to
        // search and the caller must ask gettext.
        if (!Current()) return false;
        const auto* known = Domain(domain);
        if (!known) return false;
        // The view finds the entry without building a std::wstring, thanks to the transparent Hash
        // and std::equal_to<>.
        const auto it = known->find(std::wstring_view(text));
        if (it == known->end()) return false;
        *translation = it->second;
        return true;
    }

    // Stores an answer under its own copy of the text, but only the pointer of the translation,
    // which belongs to gettext's catalogue. The generation must be the one read before gettext was
    // asked; if it differs from the present one, the answer is thrown away.
    void Keep(const char* domain, const wchar_t* text, const wchar_t* translation, int generation) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Asked while the language changed: that answer may be the old one.
        if (!Current() || generation != generation_) return;
        // Counts calls, not distinct texts: two threads that miss the same text both add one, so
        // count_ can only be too high. With 4096 kept, the next call makes it 4097, everything is
        // dropped, and the new answer starts again at 1.
        if (++count_ > kMax) {
            // Texts built at run time could be many; the program's own are few.
            domains_.clear();
            count_ = 1;
        }
        // Looked up only after the possible clear above, which would leave an earlier pointer
        // dangling.
        auto* known = Domain(domain);
        if (!known) {
            domains_.emplace_back(domain ? domain : "", Map{});
            // Taken from the vector after the insertion, since growth may move the maps.
            known = &domains_.back().second;
        }
        // Overwrites rather than skips, so a second thread storing the same text does no harm.
        known->insert_or_assign(text, translation);
    }

    // The counter is a plain int owned by libintl that other threads may change, so it is read
    // through atomic_ref.
    static int Generation() { return std::atomic_ref<int>(_nl_msg_cat_cntr).load(std::memory_order_acquire); }

private:
    // Looked up by the caller's text as it is, without a copy.
    struct Hash {
        using is_transparent = void;
        // The standard guarantees the same hash for a std::wstring and a view of the same
        // characters, which the lookup without a copy depends on.
        size_t operator()(std::wstring_view text) const { return std::hash<std::wstring_view>{}(text); }
    };
    using Map = std::unordered_map<std::wstring, const wchar_t*, Hash, std::equal_to<>>;

    // False, with nothing kept, when the generation has moved on.
    bool Current() {
        // Must be called with mutex_ held, as it may empty the cache.
        const int now = Generation();
        if (now == generation_) return true;
        domains_.clear();
        count_ = 0;
        generation_ = now;
        return false;
    }

    // A null domain, gettext's default one, is filed under an empty name. The scan is linear,
    // which suits a handful of domains. The pointer holds only while the mutex is held and
    // domains_ is unchanged.
    Map* Domain(const char* domain) {
        for (auto& [name, map] : domains_)
            if (name == (domain ? domain : "")) return &map;
        return nullptr;
    }

    static constexpr size_t kMax = 4096;
    std::mutex mutex_;
    // The mapped pointers are not owned here; null stands for a text known to have no translation.
    std::vector<std::pair<std::string, Map>> domains_;
    size_t count_ = 0;
    // Differs from the counter's usual values, so the first call adopts the current generation.
    int generation_ = -1;
};

Answers& TheAnswers() {
    // A function-local static is initialised once even when several threads arrive together.
    static Answers* answers = new Answers;  // never destroyed: lookups may come at exit
    return *answers;
}

// Gives the translation, or the caller's own pointer when there is none. Null comes back only for
// a null text, or with the last error set when the key cannot be built. Trouble with the cache is
// not an error: the lookup then simply goes through gettext.
const wchar_t* Lookup(const char* domain, const wchar_t* text) {
    if (!text) return nullptr;
    if (!*text) return text;  // the empty key would fetch the catalogue header
    const wchar_t* known = nullptr;
    try {
        // A remembered null means "no translation", which is why Find reports the hit separately
        // from the pointer.
        if (TheAnswers().Find(domain, text, &known)) return known ? known : text;
    } catch (const std::bad_alloc&) {
    }
    // Must be read before gettext is called. If the language changes between here and Keep, the
    // two generations differ and the possibly outdated answer is not stored.
    const int generation = Answers::Generation();
    std::string key;
    try {
        if (!WideToUtf8(text, key)) {
            // Reached for a surrogate or a value past U+10FFFF, which has no valid UTF-8 key.
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    // key must stay alive and unchanged until the comparison below, because gettext signals a miss
    // by returning this very pointer.
    const char* found = domain ? dgettext(domain, key.c_str()) : gettext(key.c_str());
    // gettext hands back the key itself when there is no translation; with
    // the code set "WCHAR_T" anything else is a wide string.
    const wchar_t* translation = found == key.c_str() ? nullptr : reinterpret_cast<const wchar_t*>(found);
    try {
        TheAnswers().Keep(domain, text, translation, generation);
    } catch (const std::bad_alloc&) {
    }
    // The caller's text is returned, not the key, which is destroyed when this function ends.
    return translation ? translation : text;
}

// ---- Language and country tables ------------------------------------------------

struct CodeName {
    // Two characters; FindCode compares just these.
    const wchar_t* code;
    const wchar_t* name;
};

// ISO 639-1 in code order, with the withdrawn "mo" kept: the packed locale
// codes that settings and catalogues were stored with index this table.
constexpr CodeName kLanguages[] = {
    {L"aa", L"Afar"},
    {L"ab", L"Abkhazian"},
    {L"ae", L"Avestan"},
    {L"af", L"Afrikaans"},
    {L"ak", L"Akan"},
    {L"am", L"Amharic"},
    {L"an", L"Aragonese"},
    {L"ar", L"Arabic"},
    {L"as", L"Assamese"},
    {L"av", L"Avaric"},
    {L"ay", L"Aymara"},
    {L"az", L"Azerbaijani"},
    {L"ba", L"Bashkir"},
    {L"be", L"Belarusian"},
    {L"bg", L"Bulgarian"},
    {L"bh", L"Bihari"},
    {L"bi", L"Bislama"},
    {L"bm", L"Bambara"},
    {L"bn", L"Bengali"},
    {L"bo", L"Tibetan"},
    {L"br", L"Breton"},
    {L"bs", L"Bosnian"},
    {L"ca", L"Catalan"},
    {L"ce", L"Chechen"},
    {L"ch", L"Chamorro"},
    {L"co", L"Corsican"},
    {L"cr", L"Cree"},
    {L"cs", L"Czech"},
    {L"cu", L"Church Slavic"},
    {L"cv", L"Chuvash"},
    {L"cy", L"Welsh"},
    {L"da", L"Danish"},
    {L"de", L"German"},
    {L"dv", L"Divehi"},
    {L"dz", L"Dzongkha"},
    {L"ee", L"Ewe"},
    {L"el", L"Greek"},
    {L"en", L"English"},
    {L"eo", L"Esperanto"},
    {L"es", L"Spanish"},
    {L"et", L"Estonian"},
    {L"eu", L"Basque"},
    {L"fa", L"Persian"},
    {L"ff", L"Fulah"},
    {L"fi", L"Finnish"},
    {L"fj", L"Fijian"},
    {L"fo", L"Faroese"},
    {L"fr", L"French"},
    {L"fy", L"Frisian"},
    {L"ga", L"Irish"},
    {L"gd", L"Scottish Gaelic"},
    {L"gl", L"Galician"},
    {L"gn", L"Guarani"},
    {L"gu", L"Gujarati"},
    {L"gv", L"Manx"},
    {L"ha", L"Hausa"},
    {L"he", L"Hebrew"},
    {L"hi", L"Hindi"},
    {L"ho", L"Hiri Motu"},
    {L"hr", L"Croatian"},
    {L"ht", L"Haitian"},
    {L"hu", L"Hungarian"},
    {L"hy", L"Armenian"},
    {L"hz", L"Herero"},
    {L"ia", L"Interlingua"},
    {L"id", L"Indonesian"},
    {L"ie", L"Interlingue"},
    {L"ig", L"Igbo"},
    {L"ii", L"Sichuan Yi"},
    {L"ik", L"Inupiaq"},
    {L"io", L"Ido"},
    {L"is", L"Icelandic"},
    {L"it", L"Italian"},
    {L"iu", L"Inuktitut"},
    {L"ja", L"Japanese"},
    {L"jv", L"Javanese"},
    {L"ka", L"Georgian"},
    {L"kg", L"Kongo"},
    {L"ki", L"Kikuyu"},
    {L"kj", L"Kuanyama"},
    {L"kk", L"Kazakh"},
    {L"kl", L"Greenlandic"},
    {L"km", L"Khmer"},
    {L"kn", L"Kannada"},
    {L"ko", L"Korean"},
    {L"kr", L"Kanuri"},
    {L"ks", L"Kashmiri"},
    {L"ku", L"Kurdish"},
    {L"kv", L"Komi"},
    {L"kw", L"Cornish"},
    {L"ky", L"Kirghiz"},
    {L"la", L"Latin"},
    {L"lb", L"Luxembourgish"},
    {L"lg", L"Ganda"},
    {L"li", L"Limburgish"},
    {L"ln", L"Lingala"},
    {L"lo", L"Lao"},
    {L"lt", L"Lithuanian"},
    {L"lu", L"Luba-Katanga"},
    {L"lv", L"Latvian"},
    {L"mg", L"Malagasy"},
    {L"mh", L"Marshallese"},
    {L"mi", L"Maori"},
    {L"mk", L"Macedonian"},
    {L"ml", L"Malayalam"},
    {L"mn", L"Mongolian"},
    {L"mo", L"Moldavian"},
    {L"mr", L"Marathi"},
    {L"ms", L"Malay"},
    {L"mt", L"Maltese"},
    {L"my", L"Burmese"},
    {L"na", L"Nauru"},
    {L"nb", L"Norwegian Bokmal"},
    {L"nd", L"North Ndebele"},
    {L"ne", L"Nepali"},
    {L"ng", L"Ndonga"},
    {L"nl", L"Dutch"},
    {L"nn", L"Norwegian Nynorsk"},
    {L"no", L"Norwegian"},
    {L"nr", L"South Ndebele"},
    {L"nv", L"Navajo"},
    {L"ny", L"Chichewa"},
    {L"oc", L"Occitan"},
    {L"oj", L"Ojibwa"},
    {L"om", L"Oromo"},
    {L"or", L"Oriya"},
    {L"os", L"Ossetian"},
    {L"pa", L"Punjabi"},
    {L"pi", L"Pali"},
    {L"pl", L"Polish"},
    {L"ps", L"Pashto"},
    {L"pt", L"Portuguese"},
    {L"qu", L"Quechua"},
    {L"rm", L"Romansh"},
    {L"rn", L"Rundi"},
    {L"ro", L"Romanian"},
    {L"ru", L"Russian"},
    {L"rw", L"Kinyarwanda"},
    {L"sa", L"Sanskrit"},
    {L"sc", L"Sardinian"},
    {L"sd", L"Sindhi"},
    {L"se", L"Northern Sami"},
    {L"sg", L"Sango"},
    {L"si", L"Sinhala"},
    {L"sk", L"Slovak"},
    {L"sl", L"Slovenian"},
    {L"sm", L"Samoan"},
    {L"sn", L"Shona"},
    {L"so", L"Somali"},
    {L"sq", L"Albanian"},
    {L"sr", L"Serbian"},
    {L"ss", L"Swati"},
    {L"st", L"Southern Sotho"},
    {L"su", L"Sundanese"},
    {L"sv", L"Swedish"},
    {L"sw", L"Swahili"},
    {L"ta", L"Tamil"},
    {L"te", L"Telugu"},
    {L"tg", L"Tajik"},
    {L"th", L"Thai"},
    {L"ti", L"Tigrinya"},
    {L"tk", L"Turkmen"},
    {L"tl", L"Tagalog"},
    {L"tn", L"Tswana"},
    {L"to", L"Tonga"},
    {L"tr", L"Turkish"},
    {L"ts", L"Tsonga"},
    {L"tt", L"Tatar"},
    {L"tw", L"Twi"},
    {L"ty", L"Tahitian"},
    {L"ug", L"Uighur"},
    {L"uk", L"Ukrainian"},
    {L"ur", L"Urdu"},
    {L"uz", L"Uzbek"},
    {L"ve", L"Venda"},
    {L"vi", L"Vietnamese"},
    {L"vo", L"Volapuk"},
    {L"wa", L"Walloon"},
    {L"wo", L"Wolof"},
    {L"xh", L"Xhosa"},
    {L"yi", L"Yiddish"},
    {L"yo", L"Yoruba"},
    {L"za", L"Zhuang"},
    {L"zh", L"Chinese"},
    {L"zu", L"Zulu"},
};

// ISO 3166-1 as of 2003 in code order (with "AN" and "CS", without the codes
// added later), short English names; indexed like kLanguages.
constexpr CodeName kCountries[] = {
    {L"AD", L"Andorra"},
    {L"AE", L"United Arab Emirates"},
    {L"AF", L"Afghanistan"},
    {L"AG", L"Antigua & Barbuda"},
    {L"AI", L"Anguilla"},
    {L"AL", L"Albania"},
    {L"AM", L"Armenia"},
    {L"AN", L"Netherlands Antilles"},
    {L"AO", L"Angola"},
    {L"AQ", L"Antarctica"},
    {L"AR", L"Argentina"},
    {L"AS", L"Samoa (American)"},
    {L"AT", L"Austria"},
    {L"AU", L"Australia"},
    {L"AW", L"Aruba"},
    {L"AZ", L"Azerbaijan"},
    {L"BA", L"Bosnia & Herzegovina"},
    {L"BB", L"Barbados"},
    {L"BD", L"Bangladesh"},
    {L"BE", L"Belgium"},
    {L"BF", L"Burkina Faso"},
    {L"BG", L"Bulgaria"},
    {L"BH", L"Bahrain"},
    {L"BI", L"Burundi"},
    {L"BJ", L"Benin"},
    {L"BM", L"Bermuda"},
    {L"BN", L"Brunei"},
    {L"BO", L"Bolivia"},
    {L"BR", L"Brazil"},
    {L"BS", L"Bahamas"},
    {L"BT", L"Bhutan"},
    {L"BV", L"Bouvet Island"},
    {L"BW", L"Botswana"},
    {L"BY", L"Belarus"},
    {L"BZ", L"Belize"},
    {L"CA", L"Canada"},
    {L"CC", L"Cocos (Keeling) Islands"},
    {L"CD", L"Congo (Dem. Rep.)"},
    {L"CF", L"Central African Rep."},
    {L"CG", L"Congo (Rep.)"},
    {L"CH", L"Switzerland"},
    {L"CI", L"Côte d'Ivoire"},
    {L"CK", L"Cook Islands"},
    {L"CL", L"Chile"},
    {L"CM", L"Cameroon"},
    {L"CN", L"China"},
    {L"CO", L"Colombia"},
    {L"CR", L"Costa Rica"},
    {L"CS", L"Serbia and Montenegro"},
    {L"CU", L"Cuba"},
    {L"CV", L"Cape Verde"},
    {L"CX", L"Christmas Island"},
    {L"CY", L"Cyprus"},
    {L"CZ", L"Czech Republic"},
    {L"DE", L"Germany"},
    {L"DJ", L"Djibouti"},
    {L"DK", L"Denmark"},
    {L"DM", L"Dominica"},
    {L"DO", L"Dominican Republic"},
    {L"DZ", L"Algeria"},
    {L"EC", L"Ecuador"},
    {L"EE", L"Estonia"},
    {L"EG", L"Egypt"},
    {L"EH", L"Western Sahara"},
    {L"ER", L"Eritrea"},
    {L"ES", L"Spain"},
    {L"ET", L"Ethiopia"},
    {L"FI", L"Finland"},
    {L"FJ", L"Fiji"},
    {L"FK", L"Falkland Islands"},
    {L"FM", L"Micronesia"},
    {L"FO", L"Faroe Islands"},
    {L"FR", L"France"},
    {L"GA", L"Gabon"},
    {L"GB", L"Britain (UK)"},
    {L"GD", L"Grenada"},
    {L"GE", L"Georgia"},
    {L"GF", L"French Guiana"},
    {L"GH", L"Ghana"},
    {L"GI", L"Gibraltar"},
    {L"GL", L"Greenland"},
    {L"GM", L"Gambia"},
    {L"GN", L"Guinea"},
    {L"GP", L"Guadeloupe"},
    {L"GQ", L"Equatorial Guinea"},
    {L"GR", L"Greece"},
    {L"GS", L"South Georgia & the South Sandwich Islands"},
    {L"GT", L"Guatemala"},
    {L"GU", L"Guam"},
    {L"GW", L"Guinea-Bissau"},
    {L"GY", L"Guyana"},
    {L"HK", L"Hong Kong"},
    {L"HM", L"Heard Island & McDonald Islands"},
    {L"HN", L"Honduras"},
    {L"HR", L"Croatia"},
    {L"HT", L"Haiti"},
    {L"HU", L"Hungary"},
    {L"ID", L"Indonesia"},
    {L"IE", L"Ireland"},
    {L"IL", L"Israel"},
    {L"IN", L"India"},
    {L"IO", L"British Indian Ocean Territory"},
    {L"IQ", L"Iraq"},
    {L"IR", L"Iran"},
    {L"IS", L"Iceland"},
    {L"IT", L"Italy"},
    {L"JM", L"Jamaica"},
    {L"JO", L"Jordan"},
    {L"JP", L"Japan"},
    {L"KE", L"Kenya"},
    {L"KG", L"Kyrgyzstan"},
    {L"KH", L"Cambodia"},
    {L"KI", L"Kiribati"},
    {L"KM", L"Comoros"},
    {L"KN", L"St Kitts & Nevis"},
    {L"KP", L"Korea (North)"},
    {L"KR", L"Korea (South)"},
    {L"KW", L"Kuwait"},
    {L"KY", L"Cayman Islands"},
    {L"KZ", L"Kazakhstan"},
    {L"LA", L"Laos"},
    {L"LB", L"Lebanon"},
    {L"LC", L"St Lucia"},
    {L"LI", L"Liechtenstein"},
    {L"LK", L"Sri Lanka"},
    {L"LR", L"Liberia"},
    {L"LS", L"Lesotho"},
    {L"LT", L"Lithuania"},
    {L"LU", L"Luxembourg"},
    {L"LV", L"Latvia"},
    {L"LY", L"Libya"},
    {L"MA", L"Morocco"},
    {L"MC", L"Monaco"},
    {L"MD", L"Moldova"},
    {L"MG", L"Madagascar"},
    {L"MH", L"Marshall Islands"},
    {L"MK", L"North Macedonia"},
    {L"ML", L"Mali"},
    {L"MM", L"Myanmar (Burma)"},
    {L"MN", L"Mongolia"},
    {L"MO", L"Macau"},
    {L"MP", L"Northern Mariana Islands"},
    {L"MQ", L"Martinique"},
    {L"MR", L"Mauritania"},
    {L"MS", L"Montserrat"},
    {L"MT", L"Malta"},
    {L"MU", L"Mauritius"},
    {L"MV", L"Maldives"},
    {L"MW", L"Malawi"},
    {L"MX", L"Mexico"},
    {L"MY", L"Malaysia"},
    {L"MZ", L"Mozambique"},
    {L"NA", L"Namibia"},
    {L"NC", L"New Caledonia"},
    {L"NE", L"Niger"},
    {L"NF", L"Norfolk Island"},
    {L"NG", L"Nigeria"},
    {L"NI", L"Nicaragua"},
    {L"NL", L"Netherlands"},
    {L"NO", L"Norway"},
    {L"NP", L"Nepal"},
    {L"NR", L"Nauru"},
    {L"NU", L"Niue"},
    {L"NZ", L"New Zealand"},
    {L"OM", L"Oman"},
    {L"PA", L"Panama"},
    {L"PE", L"Peru"},
    {L"PF", L"French Polynesia"},
    {L"PG", L"Papua New Guinea"},
    {L"PH", L"Philippines"},
    {L"PK", L"Pakistan"},
    {L"PL", L"Poland"},
    {L"PM", L"St Pierre & Miquelon"},
    {L"PN", L"Pitcairn"},
    {L"PR", L"Puerto Rico"},
    {L"PS", L"Palestine"},
    {L"PT", L"Portugal"},
    {L"PW", L"Palau"},
    {L"PY", L"Paraguay"},
    {L"QA", L"Qatar"},
    {L"RE", L"Réunion"},
    {L"RO", L"Romania"},
    {L"RU", L"Russia"},
    {L"RW", L"Rwanda"},
    {L"SA", L"Saudi Arabia"},
    {L"SB", L"Solomon Islands"},
    {L"SC", L"Seychelles"},
    {L"SD", L"Sudan"},
    {L"SE", L"Sweden"},
    {L"SG", L"Singapore"},
    {L"SH", L"St Helena"},
    {L"SI", L"Slovenia"},
    {L"SJ", L"Svalbard & Jan Mayen"},
    {L"SK", L"Slovakia"},
    {L"SL", L"Sierra Leone"},
    {L"SM", L"San Marino"},
    {L"SN", L"Senegal"},
    {L"SO", L"Somalia"},
    {L"SR", L"Suriname"},
    {L"ST", L"Sao Tome & Principe"},
    {L"SV", L"El Salvador"},
    {L"SY", L"Syria"},
    {L"SZ", L"Eswatini (Swaziland)"},
    {L"TC", L"Turks & Caicos Is"},
    {L"TD", L"Chad"},
    {L"TF", L"French S. Terr."},
    {L"TG", L"Togo"},
    {L"TH", L"Thailand"},
    {L"TJ", L"Tajikistan"},
    {L"TK", L"Tokelau"},
    {L"TL", L"East Timor"},
    {L"TM", L"Turkmenistan"},
    {L"TN", L"Tunisia"},
    {L"TO", L"Tonga"},
    {L"TR", L"Turkey"},
    {L"TT", L"Trinidad & Tobago"},
    {L"TV", L"Tuvalu"},
    {L"TW", L"Taiwan"},
    {L"TZ", L"Tanzania"},
    {L"UA", L"Ukraine"},
    {L"UG", L"Uganda"},
    {L"UM", L"US minor outlying islands"},
    {L"US", L"United States"},
    {L"UY", L"Uruguay"},
    {L"UZ", L"Uzbekistan"},
    {L"VA", L"Vatican City"},
    {L"VC", L"St Vincent"},
    {L"VE", L"Venezuela"},
    {L"VG", L"Virgin Islands (UK)"},
    {L"VI", L"Virgin Islands (US)"},
    {L"VN", L"Vietnam"},
    {L"VU", L"Vanuatu"},
    {L"WF", L"Wallis & Futuna"},
    {L"WS", L"Samoa (western)"},
    {L"YE", L"Yemen"},
    {L"YT", L"Mayotte"},
    {L"ZA", L"South Africa"},
    {L"ZM", L"Zambia"},
    {L"ZW", L"Zimbabwe"},
};

constexpr int kLanguageCount = static_cast<int>(sizeof kLanguages / sizeof kLanguages[0]);
constexpr int kCountryCount = static_cast<int>(sizeof kCountries / sizeof kCountries[0]);
// These catch an added or missing row, but not a changed order. Since the row number is the code,
// inserting a row near the top would shift every later language: "de" is row 32 today and would
// become 33.
static_assert(kLanguageCount == 185, "language table");
static_assert(kCountryCount == 239, "country table");

// The row whose code equals the two characters at p (case-sensitive), or -1.
template <size_t N>
int FindCode(const CodeName (&table)[N], const wchar_t* p) {
    // p[1] is read only when p[0] has matched a letter, so a terminator at p[0] ends each
    // comparison there.
    for (size_t i = 0; i < N; ++i)
        if (table[i].code[0] == p[0] && table[i].code[1] == p[1]) return static_cast<int>(i);
    return -1;
}

const wchar_t* TableEntry(const CodeName* table, int count, int index, int flag) {
    // Also covers the "no country" value: 0xFFFF is 65535, far past the last row, and gives null.
    if (index < 0 || index >= count) return nullptr;
    // A non-zero flag picks the English name, zero the two-letter code.
    return flag ? table[index].name : table[index].code;
}

// ---- Error text -------------------------------------------------------------------

// True when fmt holds exactly one conversion and it takes one 32-bit integer
// (flags, width and precision as digits, 'h' or 'l'), besides "%%". Anything
// else, say a "%s" that a catalogue slipped in, would read an argument that
// was never passed.
bool IsSingleIntegerFormat(const wchar_t* fmt) {
    // Walks the format once. "%5.2ld" passes its width, precision and length and counts as one
    // conversion; "%d of %d" counts two and is refused at the end; "%*d" and "%lld" are refused at
    // once, as neither '*' nor a second 'l' is an accepted conversion letter.
    int conversions = 0;
    for (const wchar_t* p = fmt; *p; ++p) {
        if (*p != L'%') continue;
        ++p;
        if (*p == L'%') continue;
        while (*p && std::wcschr(L"-+ #0", *p)) ++p;
        while (*p >= L'0' && *p <= L'9') ++p;
        if (*p == L'.') {
            ++p;
            while (*p >= L'0' && *p <= L'9') ++p;
        }
        if (*p == L'h' || *p == L'l') ++p;
        // The test for the terminator is needed because wcschr finds L'\0' in any string, so a
        // lone '%' at the end would otherwise pass as a conversion and the loop would step past
        // the end.
        if (!*p || !std::wcschr(L"diuxXo", *p)) return false;
        ++conversions;
    }
    // Text without a conversion is refused as well, so the error code is not silently lost from
    // the message.
    return conversions == 1;
}

// A folder, or a link to one (as an installed "locale/de" may be).
bool IsFolder(int dirFd, const dirent* entry) {
    // The directory entry usually tells the type by itself, which saves a stat call for each name.
    if (entry->d_type == DT_DIR) return true;
    // Some file systems leave the type unknown, so those entries are examined like links.
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
    struct stat st;
    // With flags 0 the link is followed, so the target's type decides; a dangling link fails and
    // counts as no folder. The name is resolved relative to dirFd, with no path to put together.
    return fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// ---- gettext wrappers -----------------------------------------------------

const wchar_t* TR_GetTextW(const wchar_t* text) { return Lookup(nullptr, text); }

const wchar_t* TR_DGetTextW(const char* domain, const wchar_t* text) { return Lookup(domain, text); }

// Same lookup and cache as the others, under the devices domain.
const wchar_t* TR_TranslateDevText(const wchar_t* text) { return Lookup(TR_DOMAIN_DEVICES, text); }

// For keys that are already narrow and differ from the English wording. It asks gettext directly
// on each call, without the cache, and returns english when the key is null, empty or not
// translated. The empty key would fetch the catalogue header.
const wchar_t* TR_FixedTextW(const char* domain, const char* key, const wchar_t* english) {
    if (!key) return english;
    if (!*key) return english;
    const char* found = domain ? dgettext(domain, key) : gettext(key);
    // Pointer comparison, as in Lookup. The cast relies on the catalogue being bound with the code
    // set "WCHAR_T".
    return found == key ? english : reinterpret_cast<const wchar_t*>(found);
}

// ---- Error text -----------------------------------------------------------

int TR_FormatErrorText(const wchar_t* text, DWORD code, wchar_t* buffer, int size) {
    // Room for the terminator is the minimum; -1 is the only negative result.
    if (!buffer || size < 1) return -1;
    const wchar_t* title = TR_FixedTextW(nullptr, "Error", L"Error");
    std::wstring message;
    // The text becomes a format only after the check, because it may come from a catalogue. Any
    // other text is copied literally, percent signs included.
    if (text && std::wcschr(text, L'%') && IsSingleIntegerFormat(text)) {
        message = PLT_FormatW(text, code);
    } else {
        // Untranslated, "Open failed" with code 5 becomes "Open failed Error 5."; a null text
        // leaves just "Error 5."
        if (text) {
            // wcsnlen stops at 244 characters, so a longer text is cut and the error code still
            // follows it.
            message.assign(text, wcsnlen(text, 244));
            message += L' ';
        }
        message += title;
        message += L' ';
        message += std::to_wstring(code);
        message += L'.';
    }
    // Leaves one place for the terminator. A message of 20 characters in a buffer of 10 is cut to
    // 9.
    const size_t copy = message.size() < static_cast<size_t>(size) ? message.size() : static_cast<size_t>(size) - 1;
    std::wmemcpy(buffer, message.data(), copy);
    buffer[copy] = L'\0';
    // The full length, not the copied one: a result of size or more tells the caller that the text
    // was cut.
    return static_cast<int>(message.size());
}

std::wstring TR_SystemReason(DWORD code) {
    // Left uninitialised on purpose of length: with n at 0 the view below is empty and no
    // character is read.
    wchar_t text[512];
    // Inserts are ignored because no arguments are passed; placeholders such as %1 stay in the
    // text. Code 0 is not looked up, and a failed lookup also gives 0 characters, so both end as
    // an empty string.
    const DWORD n = code ? FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                          text, 512, nullptr)
                         : 0;
    std::wstring_view line(text, n);
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r' || line.back() == L' ')) line.remove_suffix(1);
    // Copies out of the local buffer, which the view only points into.
    return std::wstring(line);
}

std::wstring TR_WithSystemReason(const wchar_t* text, DWORD code) {
    std::wstring out = text ? text : L"";
    const std::wstring reason = TR_SystemReason(code);
    // The line break is added only together with a reason, so an unknown code leaves the text as
    // it was.
    if (!reason.empty()) out += L'\n' + reason;
    return out;
}

// ---- Languages, countries and installed catalogues --------------------------

int TR_ParseLocaleName(const wchar_t* name, DWORD* code) {
    if (!name) return 0;
    const size_t len = std::wcslen(name);
    // The length is tested before name[2] is read. Any length is accepted once '_' is the third
    // character, so "de_AT.UTF-8" gives the same code as "de_AT".
    if (!(len == 2 || len == 5 || (len >= 3 && name[2] == L'_'))) return 0;
    const int language = FindCode(kLanguages, name);
    if (language < 0) return 0;
    // Means "no country". It also stays for a country that is not in the table, which does not
    // make the name fail.
    DWORD country = 0xFFFF;
    // Only two real characters after '_' are looked at: "de_" and "de_D"
    // must not read past the terminator.
    if (len >= 5 && name[2] == L'_') {
        const int found = FindCode(kCountries, name + 3);
        if (found >= 0) country = static_cast<DWORD>(found);
    }
    // code may be null when the caller only wants to know whether the name is accepted.
    if (code) *code = (country << 16) | static_cast<DWORD>(language);
    return 1;
}

// Collects the distinct locale codes of the subfolders, in the order readdir delivers them. The
// caller frees the array with free. A result of 0 leaves *codes null and stands both for failure
// and for a folder without locales.
int TR_ListLocaleFolders(const wchar_t* folder, DWORD** codes) {
    if (!codes) return 0;
    *codes = nullptr;
    if (!folder) return 0;
    std::string path;
    if (!PLT_PathToUtf8(folder, path)) return 0;
    // The deleter closes the directory on every way out of the function. An empty path means the
    // current folder.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.empty() ? "." : path.c_str()), closedir);
    if (!dir) return 0;
    UINT count = 0;
    void* items = nullptr;
    while (const dirent* entry = readdir(dir.get())) {
        if (!IsFolder(dirfd(dir.get()), entry)) continue;
        // Names are taken as UTF-8; a locale name is ASCII anyway.
        const std::wstring name = PLT_Utf8ToWide(entry->d_name);
        DWORD code = 0;
        // Drops folders that are no locales, "." and ".." among them: one is too short, the other
        // matches no language.
        if (!TR_ParseLocaleName(name.c_str(), &code)) continue;
        bool seen = false;
        // Different names can share a code, such as "de" and "de_XX" with its unknown country, and
        // are listed once. The search is linear over the few entries found so far.
        for (UINT i = 0; i < count && !seen; ++i) seen = static_cast<DWORD*>(items)[i] == code;
        if (seen) continue;
        if (UTL_ArrayInsert(&count, &items, static_cast<UINT>(-1), &code, sizeof code) != 0) {
            // A failed insertion discards the whole list, so the caller does not get a partial
            // one; *codes is still null.
            std::free(items);
            return 0;
        }
    }
    *codes = static_cast<DWORD*>(items);
    return static_cast<int>(count);
}

// index is the low half of a code from TR_ParseLocaleName.
const wchar_t* TR_GetLanguageName(int index, int flag) { return TableEntry(kLanguages, kLanguageCount, index, flag); }

// index is the high half of such a code; 0xFFFF gives null.
const wchar_t* TR_GetCountryName(int index, int flag) { return TableEntry(kCountries, kCountryCount, index, flag); }

// ---- UTF-8 ------------------------------------------------------------------

int UTL_WideToUtf8(const wchar_t* text, char** out) {
    if (!out) return 0;
    *out = nullptr;
    if (!text) return 0;
    std::string bytes;
    try {
        // A single character that cannot be converted fails the whole text; nothing is dropped.
        if (!WideToUtf8(text, bytes)) return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    char* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (!copy) return 0;
    // c_str() ends in a NUL, which the extra byte takes along.
    std::memcpy(copy, bytes.c_str(), bytes.size() + 1);
    *out = copy;
    return static_cast<int>(bytes.size() + 1);
}

// Mirrors UTL_WideToUtf8, but the result counts wide characters, not bytes: "abc" gives 4, where
// the ICV function for the same pair gives 16 with a 4-byte wchar_t.
int UTL_Utf8ToWide(const char* text, wchar_t** out) {
    if (!out) return 0;
    *out = nullptr;
    if (!text) return 0;
    std::wstring wide;
    try {
        if (!Utf8ToWide(text, wide)) return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // std::wstring storage cannot be handed over to free, so the text is copied into a malloc
    // block.
    auto* copy = static_cast<wchar_t*>(std::malloc((wide.size() + 1) * sizeof(wchar_t)));
    if (!copy) return 0;
    std::wmemcpy(copy, wide.c_str(), wide.size() + 1);
    *out = copy;
    return static_cast<int>(wide.size() + 1);
}
