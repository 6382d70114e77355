/*
 * Holds a fifteen-page list of labels with a number from 1 to 14 beside each, and draws one page
 * of it at fixed screen positions. The data is constant: each page is an array of rows, and a
 * table gathers the pages in order, so that a page number counted from 1 finds its rows at the
 * index one below. Drawing and prompt lookup both go through the same range check, which ends the
 * program with a fatal error for a page outside the list. A page is drawn as headings and rules
 * first, then the whole left column, then the whole right one, and the closing rule last. The
 * prompt is only handed back as text, for the caller to show. Nothing here keeps state between
 * calls, so the caller has to remember which page is up.
 */
#include "flow/catalogue.h"

#include <array>

#include "runtime/program_end.h"

namespace tessavox {
namespace {

// The rows of every page, as they stand on the screen: left label and number, right label and
// number. Labels are kept character for character, trailing blanks included.
// clang-format off
// Page 1
constexpr std::array<CatalogueLine, 15> kPage1{{
    {{"ABDOMINAL PAIN", 2},           {"ANTISEPTIC #2", 13}},
    {{"ACNE, PIMPLES", 1},            {"ANUS ITCHING", 2}},
    {{"ACUTE PAIN", 2},               {"APHTHAE THRUSH", 1}},
    {{"ADENOIDS", 1},                 {"APPENDICITIS", 1}},
    {{"AIDS", 12},                    {"APPETITE, LACK OF", 2}},
    {{"ALCOHOLISM", 2},               {"ARTERIES, HARDENING OF", 2}},
    {{"ALLERGIES", 2},                {"ARTERIOSCLEROSIS", 2}},
    {{"ALOPECIA", 2},                 {"ARTHRITIS", 2}},
    {{"AMENORRHEA", 2},               {"ASTHMA", 1}},
    {{"ANEMIA", 2},                   {"ATAXIA OF MUSCLES", 2}},
    {{"ANEURYSM", 2},                 {"AURA BUILDER", 2}},
    {{"ANGINA PECTORIS", 2},          {"AUTOINTOXICATION", 2}},
    {{"ANOSMIA", 2},                  {"BACK BENT", 2}},
    {{"ANTIBIOTIC - GENERAL", 14},    {"BACK PAIN", 2}},
    {{"ANTISEPTIC #1", 1},            {"BACK STIFF", 2}},
}};

// Page 2
constexpr std::array<CatalogueLine, 15> kPage2{{
    {{"BAD BREATH", 2},               {"BRADYCARDIA", 2}},
    {{"BAD COMPLEXION", 2},           {"BREAST TROUBLE", 2}},
    {{"BAD TEETH;GUM INFECTION", 2},  {"BREAST TUMOR ", 6}},
    {{"BED WETTING", 2},              {"BREATH, SHORTNESS", 2}},
    {{"BILIOUSNESS", 2},              {"BREATHING LABORED", 2}},
    {{"BITES, INSECTS", 1},           {"BRIGHT'S DISEASE", 1}},
    {{"BLADDER INFLAMMATION", 12},    {"BRONCHITIS ", 1}},
    {{"BLADDER TROUBLES", 2},         {"BRONCOPNEUMONIA ", 7}},
    {{"BLOOD CLOT", 2},               {"BRUISES ", 2}},
    {{"BLOOD DISEASES", 1},           {"BUBONIC PLAGUE ", 9}},
    {{"BLOOD PRESSURE, HIGH", 2},     {"BUNION PAIN ", 2}},
    {{"BLOOD PRESSURE, LOW", 2},      {"BURNS, GENERAL", 2}},
    {{"BOILS", 1},                    {"BURNS, RADIATION ", 2}},
    {{"BONES, CUT OR BROKEN", 2},     {"BURNS, RADIUM ", 2}},
    {{"BOTULISM ", 1},                {"BURNS, X-RAY ", 2}},
}};

// Page 3
constexpr std::array<CatalogueLine, 15> kPage3{{
    {{"BURSITIS", 1},                 {"CERVICITIS", 1}},
    {{"CANCER, EXTERNAL", 6},         {"CHANCHROID ULCERS", 7}},
    {{"CANCER, INTERNAL", 6},         {"CHICKEN POX #1", 1}},
    {{"CANCER, LEUKEMIA", 6},         {"CHICKEN POX #2", 13}},
    {{"CANCER, SARCOMA", 6},          {"CHILBLAINS", 2}},
    {{"CARBUNCLES", 1},               {"CHILDHOOD DISEASES", 1}},
    {{"CARCINOMA", 6},                {"CHRONIC FATIGUE", 2}},
    {{"CARDIAC DEPRESSANT", 2},       {"CLEANS BLOOD PLASMA", 2}},
    {{"CARDIAC HYPERTROPHY", 2},      {"COLD FEET", 2}},
    {{"CATARACT", 2},                 {"COLD HANDS", 2}},
    {{"CATARRH", 1},                  {"COLD IN HEAD, CHEST, ETC", 1}},
    {{"CATARRH IN COLON", 2},         {"COLD SORES", 8}},
    {{"CEREBRAL PALSY", 2},           {"COLIC", 2}},
    {{"CEREBRO-SPINAL PROBLEMS", 2},  {"COLITIS", 2}},
    {{"CERVICAL GLAND PROBLEMS", 2},  {"COLON INFLAMMATION", 2}},
}};

// Page 4
constexpr std::array<CatalogueLine, 15> kPage4{{
    {{"COLON PAIN", 2},               {"DEAFNESS", 2}},
    {{"COMPLETE FREQUENCY SET", 14},  {"DENTAL ULCERS", 7}},
    {{"CONJUNCTIVITIS", 1},           {"DIABETES", 2}},
    {{"CONSTIPATION", 2},             {"DIABETIC ULCERS", 7}},
    {{"CONTRACTION, STOP DISCHG.", 2}, {"DIARRHEA", 2}},
    {{"CONVULSIONS", 2},              {"DIGESTION", 2}},
    {{"CORNS IN FEET", 2},            {"DIPHTHERIA", 1}},
    {{"CORYZA", 1},                   {"DISTENDED ORGANS", 2}},
    {{"COSTALGIA", 2},                {"DISTENDED STOMACH #1", 2}},
    {{"COUGHING, COLDS", 1},          {"DISTENDED STOMACH #2", 12}},
    {{"CRAMPS", 2},                   {"DREAMS", 2}},
    {{"CRICKS IN THE NECK", 2},       {"DROPSY", 2}},
    {{"CUTS", 2},                     {"DRUG ADDICTION", 2}},
    {{"CYSTITIS", 12},                {"DULLNESS", 2}},
    {{"DANDRUFF, SCALES", 2},         {"DUODENAL ULCER #1", 1}},
}};

// Page 5
constexpr std::array<CatalogueLine, 15> kPage5{{
    {{"DUODENAL ULCER #2", 13},       {"ENDOCARDITIS", 2}},
    {{"DYSENTERY", 2},                {"ENLARGED BLOOD VESSELS", 2}},
    {{"DYSMENORRHEA", 12},            {"ENLARGED GLANDS", 2}},
    {{"DYSPEPSIA", 2},                {"ENURESIS", 2}},
    {{"EAR ACHES", 2},                {"EPIDIDYMITIS", 3}},
    {{"EAR DISCHARGES", 2},           {"EPILEPSY, FITS", 2}},
    {{"EARS, BALANCE", 2},            {"ERYSIPELAS", 4}},
    {{"EARS, DIZZINESS", 1},          {"ESOPHAGUS", 1}},
    {{"EARS, HARD TO HEAR", 2},       {"EUSTACHIAN TUBE", 2}},
    {{"EARS, RINGING", 2},            {"EYE INFLAMMATION", 1}},
    {{"EASILY DEPRESSED", 2},         {"EYE, ARTERIOSCLEROSIS", 2}},
    {{"EASILY FATIGUED", 2},          {"EYE, BIFOCAL", 2}},
    {{"ECZEMA", 2},                   {"EYE, BLURRED", 2}},
    {{"EDEMA", 1},                    {"EYE, CATARACT", 2}},
    {{"ELBOW  PAIN", 2},              {"EYE, COLORBLIND", 2}},
}};

// Page 6
constexpr std::array<CatalogueLine, 15> kPage6{{
    {{"EYE, CROSSED", 2},             {"FALLING HAIR", 2}},
    {{"EYE, DEGENERATION", 2},        {"FASCIA", 2}},
    {{"EYE, DIPLOPIA", 2},            {"FEARS", 2}},
    {{"EYE, DROOP OF LID", 2},        {"FEMALE DISORDER", 1}},
    {{"EYE, FARSIGHTED", 2},          {"FEVER, ALL KINDS", 2}},
    {{"EYE, INFECTED", 2},            {"FIBROUS TISSUE UNDER SKIN", 2}},
    {{"EYE, LACRIMAL", 2},            {"FISSURES", 2}},
    {{"EYE, NEARSIGHTED", 2},         {"FISTULA, ULCER", 1}},
    {{"EYE, NERVE PAIN", 2},          {"FLASHES, HOT", 2}},
    {{"EYE, STRAINED", 1},            {"FLATULENCE", 2}},
    {{"EYE, STY", 2},                 {"FLU", 2}},
    {{"EYELID SWELLING", 1},          {"FLUID IN LUNGS", 1}},
    {{"FACIAL CRAMPS", 2},            {"FLUID IN TESTICLE", 2}},
    {{"FACIAL PARALYSIS", 2},         {"FOOD POISONING #1", 2}},
    {{"FAINTING", 2},                 {"FOOD POISONING #2", 13}},
}};

// Page 7
constexpr std::array<CatalogueLine, 15> kPage7{{
    {{"FOOT BLISTERS", 2},            {"GONORRHEA", 10}},
    {{"FRIGIDITY, FEMALE", 2},        {"GOUT", 2}},
    {{"FROST BITE", 2},               {"GOUTY ULCERS", 7}},
    {{"FROZEN JOINTS", 2},            {"GRAVEL DEPOSITS IN URINE", 2}},
    {{"GALL BLADDER", 2},             {"GRIPPE, INFLUENZA", 1}},
    {{"GALL STONES", 2},              {"GUMS - INFLAMED", 2}},
    {{"GANGRENE", 1},                 {"HAIR LOSS #1", 1}},
    {{"GAS PAINS-STOMACH, COLON", 2}, {"HAIR LOSS #2", 13}},
    {{"GASTRIC ULCERS", 7},           {"HALLUCINATIONS", 2}},
    {{"GASTRITIS", 2},                {"HANGOVER", 2}},
    {{"GIDDINESS, DIZZY", 2},         {"HAY FEVER", 2}},
    {{"GLANDULAR FEVER", 2},          {"HEAD INJURY", 2}},
    {{"GLAUCOMA", 9},                 {"HEAD, PRESSURE IN", 2}},
    {{"GOITER", 2},                   {"HEADACHES", 2}},
    {{"GONAD INFLAMMATION", 1},       {"HEART DISORDERS", 2}},
}};

// Page 8
constexpr std::array<CatalogueLine, 15> kPage8{{
    {{"HEART INJURIES", 2},           {"HOARSENESS", 1}},
    {{"HEART PALPITATIONS", 2},       {"HYDROCELE", 2}},
    {{"HEARTBURN", 2},                {"HYPERACIDITY", 2}},
    {{"HEMORRHAGE", 2},               {"HYPEROSMIA", 2}},
    {{"HEMORRHOIDS", 2},              {"HYPERTENSION", 2}},
    {{"HEPATITIS", 1},                {"HYPOCHONDRIUM", 2}},
    {{"HERED. SEX DERANGEMENT", 2},   {"HYPOXIA, LOW OXYGEN", 2}},
    {{"HERNIA", 2},                   {"HYSTERICAL SYMPTOMS", 2}},
    {{"HERNIA OF DISC", 2},           {"ILEOCOLITIS", 2}},
    {{"HERPES", 8},                   {"IMPOTENCE", 2}},
    {{"HERPES ZOSTER", 8},            {"INCREASE HEIGHT", 2}},
    {{"HICCOUGHS", 2},                {"INDIGESTION #1", 2}},
    {{"HIGH FEVER, PYREXIA", 2},      {"INDIGESTION #2", 12}},
    {{"HIP PAIN", 2},                 {"INFANTILE PARALYSIS", 3}},
    {{"HIVES, URTICARIA", 5},         {"INFECTIONS #1", 1}},
}};

// Page 9
constexpr std::array<CatalogueLine, 15> kPage9{{
    {{"INFECTIONS #2", 13},           {"ITCHING-ANUS, TOES, FEET", 2}},
    {{"INFLAMED HEART COVERING", 1},  {"JAUNDICE", 2}},
    {{"INFLAMED TESTICLES", 3},       {"JOINT PROBLEMS", 3}},
    {{"INFLAMMATION, BREAST", 2},     {"JOINTS, INFLAMED", 2}},
    {{"INFLUENZA", 2},                {"KIDNEY", 2}},
    {{"INJECTION, ALLERGIES", 2},     {"KIDNEY INFLAMMATION", 2}},
    {{"INJURIES", 2},                 {"KNEE PAINS", 1}},
    {{"INSOMNIA", 2},                 {"LACK OF CONDUCTIVITY", 2}},
    {{"INTELLIGENCE, INCREASE", 2},   {"LASSITUDE, WEAK", 2}},
    {{"INTERCOSTAL NEURALGIA", 2},    {"LAXATIVE, MILD", 2}},
    {{"INTESTINAL SPASMS", 2},        {"LEGS", 2}},
    {{"INTESTINES - TO FLUSH", 2},    {"LEPROSY", 4}},
    {{"INTESTINES, INFLAMED", 1},     {"LEUCOCYTE BUILDER", 2}},
    {{"INTOXICATION", 2},             {"LEUKEMIA", 6}},
    {{"IRRITABILITY", 2},             {"LEUKORRHEA", 1}},
}};

// Page 10
constexpr std::array<CatalogueLine, 15> kPage10{{
    {{"LIVER INFLAMMATION", 5},       {"MENTAL IRRITABILITY", 2}},
    {{"LIVER, ENLARGEMENT", 1},       {"MENTAL RETARDATION", 2}},
    {{"LOCOMOTOR ATAXIA", 2},         {"MIGRAINE", 2}},
    {{"LUMBAGO", 2},                  {"MONGOLOIDISM", 2}},
    {{"LUMBAR VERTEBRAE", 2},         {"MOTH PATCHES ", 2}},
    {{"LUNGS, BREATHING", 1},         {"MOTION SICKNESS", 2}},
    {{"LUPUS VULGARIS", 2},           {"MOUTH ERUPTIONS", 8}},
    {{"LYMPH GLANDS PLUGGED", 2},     {"MUCOUS", 2}},
    {{"LYMPHATIC DEPRESSANT", 2},     {"MULTIPLE SCLEROSIS", 2}},
    {{"MALARIA", 2},                  {"MUMPS", 1}},
    {{"MEASLES", 1},                  {"MUSCLE FAILURE", 2}},
    {{"MELANCHOLIA", 5},              {"MUSCLE REPAIR", 2}},
    {{"MEMORY LOSS", 2},              {"MUSCLE SPASMS", 2}},
    {{"MENINGITIS", 2},               {"MUSCLE STRAIN", 2}},
    {{"MENSES", 2},                   {"MUSCLES, HEART, ARM", 2}},
}};

// Page 11
constexpr std::array<CatalogueLine, 15> kPage11{{
    {{"MUSCULAR DYSTROPHY", 2},       {"NOCTURNAL EMISSION", 2}},
    {{"MYOCARDITIS", 2},              {"NOSE DISORDERS", 1}},
    {{"NAUSEA", 2},                   {"NUMBNESS OF EXTREMITIES", 2}},
    {{"NECK", 2},                     {"OBSESSIVE FEARS", 2}},
    {{"NEPHRITIS", 1},                {"OCCIPITAL NEURALGIA", 2}},
    {{"NERVE INFLAMMATION", 2},       {"OPERATIONS (ANTISEPTIC)", 1}},
    {{"NERVE STIMULATOR", 9},         {"ORAL INFLAMMATION", 8}},
    {{"NEURALGIA", 2},                {"ORCHITIS", 2}},
    {{"NEURALGIA, ARMS", 2},          {"OSTEOARTHRITIS", 3}},
    {{"NEURASTHENIA, FATIGUE", 2},    {"OSTEOMYELITIS", 2}},
    {{"NEURITIS", 2},                 {"OVARIES", 1}},
    {{"NEUROSIS", 2},                 {"PAIN, PARALYSIS", 1}},
    {{"NICOTINE POISONING", 2},       {"PAINS IN THE KNEE", 2}},
    {{"NIPPLES, SORE", 2},            {"PANCREAS DISORDER", 1}},
    {{"NO MENSTRUATION", 2},          {"PARALYSIS", 1}},
}};

// Page 12
constexpr std::array<CatalogueLine, 15> kPage12{{
    {{"PARASITES", 2},                {"POOR APPETITE", 2}},
    {{"PELVIC DISORDERS", 3},         {"POOR CIRCULATION", 2}},
    {{"PEPTIC ULCERS", 7},            {"PROSTATE GLAND", 2}},
    {{"PERICARDITIS #1", 1},          {"PRURITUS, ANUS", 2}},
    {{"PERICARDITIS #2", 7},          {"PSORIASIS", 2}},
    {{"PERITONITIS", 1},              {"PTOMAINE POISONING", 1}},
    {{"PERSISTENT DISORDERS", 2},     {"PTOSIS", 2}},
    {{"PHARYNGITIS", 1},              {"PYORRHEA", 2}},
    {{"PILES", 2},                    {"PYREXIA", 2}},
    {{"PIN WORMS", 2},                {"RABIES", 2}},
    {{"PLEURISY", 2},                 {"RAYNAUD'S DISEASE", 1}},
    {{"PNEUMOCOCCUS ULCERS", 7},      {"RHEUMATISM", 2}},
    {{"PNEUMONIA", 2},                {"RHEUMATOID ARTHRITIS", 2}},
    {{"POLIOMYELITIS", 3},            {"RHINITIS", 2}},
    {{"POLYPS, GROWTHS", 6},          {"RIB PAIN", 2}},
}};

// Page 13
constexpr std::array<CatalogueLine, 15> kPage13{{
    {{"RICKETS", 2},                  {"SKIN HEMORRHAGES", 2}},
    {{"RINGWORM", 2},                 {"SKIN INFLAMMATIONS", 4}},
    {{"SCARLET FEVER", 1},            {"SKIN PROBLEMS #1", 1}},
    {{"SCIATICA NERVE", 2},           {"SKIN PROBLEMS #2", 13}},
    {{"SCURVY", 2},                   {"SLEEPING SICKNESS", 2}},
    {{"SEDATIVE - INDUCES SLEEP", 2}, {"SLEEPLESSNESS", 2}},
    {{"SEMIPARALYSIS", 2},            {"SLIPPED DISC", 2}},
    {{"SEXUAL DISEASES", 5},          {"SMALLPOX", 1}},
    {{"SEXUAL WEAKNESS", 2},          {"SMELL - MORBID", 2}},
    {{"SHELL SHOCK", 2},              {"SMELL - NONE", 2}},
    {{"SHINGLES", 8},                 {"SNEEZING", 2}},
    {{"SHOCK", 2},                    {"SOLAR PLEXUS, PAIN", 2}},
    {{"SINUS DISORDERS", 2},          {"SORE THROAT", 1}},
    {{"SINUS PRESSURE", 2},           {"SPERMATORRHEA", 2}},
    {{"SINUSITIS ", 1},               {"SPONDYLTITS", 2}},
}};

// Page 14
constexpr std::array<CatalogueLine, 15> kPage14{{
    {{"SPONGY GUMS", 2},              {"STROKE", 2}},
    {{"SPRAINS", 2},                  {"STY", 2}},
    {{"STAMMERING", 2},               {"SUNSTROKE, COLD", 2}},
    {{"STAPHYLOCOCCUS INFECTION", 4}, {"SUNSTROKE, HOT", 2}},
    {{"STENOSIS", 2},                 {"SUPRARENAL STIMULANT", 2}},
    {{"STERILITY", 2},                {"SURGERY", 1}},
    {{"STIFF SHOULDER #1", 2},        {"SWELLING - GENERAL", 1}},
    {{"STIFF SHOULDER #2", 13},       {"SWELLING, LEGS, FEET", 2}},
    {{"STIFFNESS OF NECK", 2},        {"SYNDROME DISORDERS", 2}},
    {{"STIMULATES OVARIAN ELIM.", 2}, {"SYPHILIS", 5}},
    {{"STOMACH CRAMPS", 2},           {"TACHYCARDIA", 2}},
    {{"STOMACH PAIN", 2},             {"TASTE - NONE", 2}},
    {{"STOMACH, SWELLING", 2},        {"TASTE,MORBID,HYPEROSMIA", 2}},
    {{"STREPTOCOCCUS, INFECTION", 1}, {"TEETH, BAD;GUM INFECTION", 2}},
    {{"STREPTOTHRIX INFECTION", 11},  {"TESTES INFLAMMATION", 2}},
}};

// Page 15
constexpr std::array<CatalogueLine, 13> kPage15{{
    {{"TETANUS", 3},                  {"TYPHOID FEVER", 6}},
    {{"THALAMUS", 2},                 {"ULCERS", 7}},
    {{"THROAT INFLAMED", 1},          {"ULCERS IN MOUTH", 7}},
    {{"THROMBOSIS", 2},               {"UNCONSCIOUSNESS", 2}},
    {{"THYMUS GLAND STIMULATOR", 2},  {"UNDERWEIGHT", 2}},
    {{"TONSILLITIS", 1},              {"URETHRITIS", 11}},
    {{"TOOTHACHE", 1},                {"URTICARIA", 5}},
    {{"TRACHOMA", 1},                 {"VAGINAL DISCHARGE", 1}},
    {{"TRAUMA", 2},                   {"WATER BLISTERS", 8}},
    {{"TRENCH MOUTH", 2},             {"WEAK STOMACH", 2}},
    {{"TUBERCULOSIS", 8},             {"WHIPLASH", 2}},
    {{"TUMORS, ANY KIND", 6},         {"WORMS, PARASITES", 2}},
    {{"TWISTED JOINTS", 2},           {"YELLOW FEVER", 2}},
}};

// A page is found by its place in this table, not by the number stored beside its rows, so the two
// must agree: index 0 holds page 1, index 14 holds page 15. The row arrays differ in length, 15
// rows on pages 1 to 14 and 13 on page 15, and the drawing loops take the length from the page
// itself. A further page also needs a new kCataloguePages, a prompt of its own, and a new total in
// the "OF 15" of every prompt; a forgotten prompt would still compile and leave an empty text at
// the end of that table.
constexpr std::array<CataloguePage, kCataloguePages> kCatalogue{{
    {1, kPage1},   {2, kPage2},   {3, kPage3},   {4, kPage4},   {5, kPage5},
    {6, kPage6},   {7, kPage7},   {8, kPage8},   {9, kPage9},   {10, kPage10},
    {11, kPage11}, {12, kPage12}, {13, kPage13}, {14, kPage14}, {15, kPage15},
}};
// clang-format on

// The page prompts; "YOUR SELECTION -->" starts in the 27th character of each.
constexpr std::array<std::string_view, kCataloguePages> kPagePrompts{
    "PAGE 1 OF 15              YOUR SELECTION -->   ", "PAGE 2 OF 15              YOUR SELECTION -->   ",
    "PAGE 3 OF 15              YOUR SELECTION -->   ", "PAGE 4 OF 15              YOUR SELECTION -->   ",
    "PAGE 5 OF 15              YOUR SELECTION -->   ", "PAGE 6 OF 15              YOUR SELECTION -->   ",
    "PAGE 7 OF 15              YOUR SELECTION -->   ", "PAGE 8 OF 15              YOUR SELECTION -->   ",
    "PAGE 9 OF 15              YOUR SELECTION -->   ", "PAGE 10 OF 15             YOUR SELECTION -->   ",
    "PAGE 11 OF 15             YOUR SELECTION -->   ", "PAGE 12 OF 15             YOUR SELECTION -->   ",
    "PAGE 13 OF 15             YOUR SELECTION -->   ", "PAGE 14 OF 15             YOUR SELECTION -->   ",
    "PAGE 15 OF 15             YOUR SELECTION -->   ",
};

// 72 characters, printed from column 5, so it ends in column 76, just inside the right end of the
// rule below it. The range in the text is typed by hand and has to follow the data numbers if they
// change.
constexpr std::string_view kInstruction = "ENTER DATA NUMBER (1-14) OF YOUR SELECTION, OR <RETURN> FOR MORE CHOICES";
// Printed from column 1 three times on each page: under the instruction, under the headings and
// below the entries.
constexpr std::string_view kRule = "_____________________________________________________________________________";
// Shown on the last page alone, in the last entry row, which stays free there because that page
// has fewer rows than the others.
constexpr std::string_view kEndOfList = "END OF LIST - PRESS <RETURN> TO GO TO BEGINNING OF LIST";
// Underscores are hard to count by eye; this stops the build if an edit adds or drops one, so the
// rule keeps running from column 1 to column 77.
static_assert(kRule.size() == 77);

// Data numbers as the page shows them: digits only, no sign position, no blank.
constexpr std::array<std::string_view, 15> kDataNumberTexts{
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14",
};

// The row right below the rule under the headings. Fifteen rows of entries fill rows 6 to 20 and
// the closing rule stands in row 21, so a page has no room for a sixteenth: it would land in row
// 21 and be drawn over by the rule.
constexpr int kFirstEntryRow = 6;
// The same column as the left "DISORDER" heading, which drawCataloguePage places with a literal 5;
// move both together.
constexpr int kLeftLabelColumn = 5;
// The left "DATA #" starts in column 26, which puts its sixth character, the "#", in column 31.
// This is the column of a number's last digit, not of its first.
constexpr int kLeftNumberEnd = 31;  // under the "#" of the left "DATA #"
// The same column as the right "DISORDER" heading, again a literal in drawCataloguePage. It lies
// 40 columns to the right of the left half's labels, as the number column does from its own
// counterpart, so both halves share one layout.
constexpr int kRightLabelColumn = 45;
// Found like the left one: the heading starts in column 66, and 66 + 5 = 71.
constexpr int kRightNumberEnd = 71;  // under the "#" of the right "DATA #"

// Turns a page number counted from 1 into its entry of the table, and is the one place where the
// range of page numbers is checked. The reference points into the constant table, so it stays
// valid for the whole run.
const CataloguePage& pageAt(int page) {
  // Refuses 0, negative numbers and 16 upwards. It has to come before the lookup and must not come
  // back from the error: page 0 would give -1, which turns into a huge index once unsigned, and
  // the array's [] does not check it.
  if (page < 1 || page > kCataloguePages) fatalError(error::illegalFunctionCall);
  return kCatalogue[static_cast<std::size_t>(page - 1)];
}

// One entry: the label, then the number right-aligned so that it ends under the "#".
void drawEntry(Steps& step, int row, const CatalogueEntry& entry, int labelColumn, int numberEnd) {
  // The text's index is the number itself, which is why the table starts with a "0" that no entry
  // uses. Unlike [], at() throws for a number above 14, and for a negative one too, since that
  // becomes huge when made unsigned. Because the lookup comes first, such an entry fails before
  // its label is drawn.
  const std::string_view number = kDataNumberTexts.at(static_cast<std::size_t>(entry.dataNumber));
  step.locate(row, labelColumn);
  // A label has 25 columns before it meets a two-digit number: 5 to 29 on the left, 45 to 69 on
  // the right. The longest labels, such as "CONTRACTION, STOP DISCHG.", use all 25. The number is
  // printed after the label, so a longer label would lose its end to the number rather than hide
  // it.
  step.printLine(entry.label);
  // The start is counted back from the last digit's column. With numberEnd 31, "2" starts at 31 +
  // 1 - 1 = 31, and "14" at 31 + 1 - 2 = 30, filling columns 30 and 31.
  step.locate(row, numberEnd + 1 - static_cast<int>(number.size()));
  step.printLine(number);
}

}  // namespace

// A read-only view of the constant table, valid for the whole run; nothing is copied. Its elements
// count from 0, so page n is element n - 1, and a caller that indexes the view does not pass
// through the check in pageAt.
std::span<const CataloguePage> catalogue() { return kCatalogue; }

// Draws into rows 2 to 21 and leaves row 1 and the rows from 22 on alone. Nothing here clears the
// screen, so the caller has to do that between pages: page 15 drawn over a full page would leave
// old entries in row 19, which it never writes. Each text is placed by its own locate, so no line
// depends on where the one before it left the cursor.
void drawCataloguePage(Steps& step, int page) {
  // Looked up before the first output, so a page number out of range ends in the fatal error with
  // nothing of the page drawn.
  const CataloguePage& p = pageAt(page);
  step.locate(2, 5);
  step.printLine(kInstruction);
  step.locate(3, 1);
  step.printLine(kRule);
  step.locate(4, 5);
  step.printLine("DISORDER");
  // This column and the one of the right "DATA #" below fix where the numbers must end;
  // kLeftNumberEnd and kRightNumberEnd are these plus 5.
  step.locate(4, 26);
  step.printLine("DATA #");
  step.locate(4, 45);
  step.printLine("DISORDER");
  step.locate(4, 66);
  step.printLine("DATA #");
  step.locate(5, 1);
  step.printLine(kRule);
  int row = kFirstEntryRow;
  // The labels run alphabetically down the left column and go on at the top of the right one, as
  // on page 1 from "ANTISEPTIC #1" to "ANTISEPTIC #2". Two loops draw them in that reading order;
  // a single loop over the lines would fill the screen row by row instead.
  for (const CatalogueLine& line : p.lines) {
    drawEntry(step, row++, line.left, kLeftLabelColumn, kLeftNumberEnd);
  }
  // Back to the top for the right half. After fifteen lines row stands at 21, and after the
  // thirteen of page 15 at 19; without this the right column would start there instead of beside
  // the left one.
  row = kFirstEntryRow;
  for (const CatalogueLine& line : p.lines) {
    drawEntry(step, row++, line.right, kRightLabelColumn, kRightNumberEnd);
  }
  // Page 15 has 13 lines, in rows 6 to 18, so row 20 is free for the note and row 19 stays blank
  // above it. One more line would still fit, in row 19; with a fifteenth, the note would be
  // printed over the entry in row 20.
  if (page == kCataloguePages) {
    step.locate(20, 5);
    step.printLine(kEndOfList);
  }
  // The row is fixed rather than taken from the number of lines, so the frame is equally tall on
  // the short last page.
  step.locate(21, 1);
  step.printLine(kRule);
}

// Gives the prompt for a page as a view of a constant text, so the caller may keep it. Each prompt
// is 47 characters long with its three trailing blanks, because pages 10 to 15 have one blank less
// in the gap to make up for their second digit; whatever is shown after it therefore starts at the
// same place on every page.
std::string_view pagePrompt(int page) {
  // Called for its range check alone, the page it returns being dropped. Without it, page 0 or 16
  // would read outside the prompt table, as the [] below does not check its index.
  pageAt(page);
  return kPagePrompts[static_cast<std::size_t>(page - 1)];
}

}  // namespace tessavox
