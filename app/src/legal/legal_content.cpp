/*
 * Builds six fixed legal texts as plain data and hands them out by type. The first call to
 * legalDocuments, directly or through legalDocument, runs buildDocuments, which fills a map and
 * writes the support address into the two texts that quote it. Later calls read that same map.
 * Callers get const references into it, so a lookup copies no text and the wording stays the same
 * for the whole run. toString works apart from the map and only turns a type into text.
 */
#include "legal_content.h"

namespace {

// Each entry is filled by position in the order of LegalDocument's fields: title, summary, icon,
// sections. The first three are all QString, so swapping two of them still compiles and shows the
// wrong text. A new enumerator needs an entry here, or legalDocument throws for it, and a case in
// toString. Assigning the same type twice would keep only the later text. The map sorts by
// enumerator, so iteration runs from terms to refunds whatever the order of the assignments below.
std::map<LegalDocumentType, LegalDocument> buildDocuments() {
    // Read once and used for both texts that contain a %1 marker, so the privacy and refund
    // documents always give the same address. The function is defined further down; its
    // declaration in the header makes the call possible here.
    const QString support = supportEmailAddress();
    std::map<LegalDocumentType, LegalDocument> documents;

    // Six sections, shown in the order they are listed. Adjacent string literals join into one
    // with nothing between them, so each piece that continues must end with its own space: "you
    // are allowed " and "to use." give "you are allowed to use.", while a missing space would run
    // the two words together. A line break in the source is therefore never a line break in the
    // text.
    documents[LegalDocumentType::terms] = {
        QStringLiteral("Terms of Service"),
        QStringLiteral("Rules for using Velquor responsibly."),
        QStringLiteral("gavel-outlined"),
        {
            {QStringLiteral("Purpose and acceptable use"),
             QStringLiteral(
                 "Velquor is a tool for interview preparation and for assistance you are allowed "
                 "to use. Follow the rules of every interview, assessment, employer, school or "
                 "platform you take part in. Do not use Velquor to deceive anyone, to impersonate "
                 "another person, to get around an assessment rule or to obtain help you are not "
                 "permitted to receive.")},
            {QStringLiteral("Your account"),
             QStringLiteral(
                 "You are responsible for your account, for the security of your devices and for "
                 "keeping your information accurate. Do not share access to your account, resell "
                 "minutes, interfere with the service, reverse engineer protected systems or use "
                 "Velquor for anything unlawful.")},
            {QStringLiteral("AI-generated assistance"),
             QStringLiteral(
                 "Answers are generated automatically and may be incomplete or wrong. Review and "
                 "adapt every answer before you use it. Velquor does not guarantee employment, "
                 "interview performance, accuracy or availability.")},
            {QStringLiteral("Content and permissions"),
             QStringLiteral(
                 "Your resume and the other content you provide stay yours. You give Velquor a "
                 "limited permission to process that content to provide, secure and improve the "
                 "service. Upload only content you have the right to use.")},
            {QStringLiteral("Suspension and termination"),
             QStringLiteral(
                 "We may restrict the service in cases of fraud, abuse, security threats, payment "
                 "reversals or material violations of these terms. You can delete your account in "
                 "the app at any time.")},
            {QStringLiteral("Liability"),
             QStringLiteral(
                 "To the extent the law permits, the service is provided as available, without any "
                 "guarantee of employment or of any outcome. Consumer rights that cannot be "
                 "excluded by law remain unaffected.")},
        },
    };

    // The last section is the only one here that is completed at run time: arg replaces %1 with
    // the support address. The other sections are used as written. Several of them state what
    // happens to data, for instance that conversation context is removed when a session ends or
    // expires, so a change to that handling needs the wording changed too.
    documents[LegalDocumentType::privacy] = {
        QStringLiteral("Privacy Policy"),
        QStringLiteral("What data is processed, why, and how you control it."),
        QStringLiteral("privacy-tip-outlined"),
        {
            {QStringLiteral("Data we process"),
             QStringLiteral(
                 "Your account identity, the content of the resume you upload, the role and skills "
                 "inferred from it, microphone audio and the meeting or system audio you select "
                 "while a session is active, transcripts, generated answers, session timing, "
                 "purchases and limited security diagnostics.")},
            {QStringLiteral("How it is used"),
             QStringLiteral(
                 "To sign you in, understand the context of your interview, transcribe speech, "
                 "personalise answers, tell the enrolled candidate's voice apart from others, "
                 "meter the time you purchased, prevent abuse and provide support.")},
            {QStringLiteral("Service providers"),
             QStringLiteral(
                 "Infrastructure, app-store billing, identity, speech-recognition and AI providers "
                 "are used only as far as needed to run the service, under contractual and "
                 "platform rules.")},
            {QStringLiteral("Storage and retention"),
             QStringLiteral(
                 "Resume intelligence and conversation context are short-lived and are removed "
                 "when a session ends or expires. Purchase and usage records may be kept for "
                 "accounting, fraud prevention, refunds, tax and legal compliance.")},
            {QStringLiteral("Your controls"),
             QStringLiteral(
                 "In the app you can clear interview content, export your account data, report an "
                 "AI response and delete your account. Deleting the account removes your personal "
                 "interview content and sign-in identities; transaction records that the law "
                 "requires us to keep may remain in de-identified or restricted form.")},
            {QStringLiteral("Contact"),
             QStringLiteral("Send privacy questions and requests to %1.").arg(support)},
        },
    };

    // The "&" in the title is an ordinary character. It reaches the window title and a label
    // without a buddy widget, where Qt does not turn it into a keyboard shortcut; on a button or
    // in a menu it would have to be doubled.
    documents[LegalDocumentType::ai] = {
        QStringLiteral("AI Use & Accuracy"),
        QStringLiteral("Clear limits and responsible use of generated answers."),
        QStringLiteral("psychology-outlined"),
        {
            {QStringLiteral("Generated content"),
             QStringLiteral(
                 "Questions, resume context and recent session context may be sent to an AI model. "
                 "The answer it returns is a suggestion, not a verified fact and not professional "
                 "advice.")},
            {QStringLiteral("Human review"),
             QStringLiteral(
                 "Read every answer, correct inaccurate claims and remove experience you do not "
                 "have. Speak in your own words, and never present invented experience as true.")},
            {QStringLiteral("Reporting"),
             QStringLiteral(
                 "Use the in-app answer report for content that is inaccurate, unsafe, irrelevant, "
                 "biased or exposes private information. Reports are used to diagnose quality and "
                 "safety problems.")},
        },
    };

    // These sections make promises about when capture starts and stops and where audio goes. Code
    // that changes the start, the stop or the destination of capture must be checked against them,
    // because nothing links the text to that code.
    documents[LegalDocumentType::voice] = {
        QStringLiteral("Microphone & Voice Consent"),
        QStringLiteral("When audio is captured and how speaker protection works."),
        QStringLiteral("mic-outlined"),
        {
            {QStringLiteral("Microphone access"),
             QStringLiteral(
                 "The microphone is used only after the operating system has granted permission "
                 "and you have started a recording or a live session. A visible listening state "
                 "is shown while capture runs.")},
            {QStringLiteral("Separate channels"),
             QStringLiteral(
                 "Your microphone and the meeting or system audio you select are processed as "
                 "separate channels. Automatic speaker and question detection can still make "
                 "mistakes with background noise, overlapping speakers or changing volume and "
                 "devices.")},
            {QStringLiteral("Audio and voice protection"),
             QStringLiteral(
                 "Live audio goes to the configured speech-recognition service only while "
                 "listening is active. It is streamed for transcription and is not stored by "
                 "Velquor as an interview recording. Voice data is never sold or used for "
                 "advertising.")},
            {QStringLiteral("Automatic deletion"),
             QStringLiteral(
                 "Capture stops when the session ends or the app quits. Short-lived transcript and "
                 "resume context are cleared when the session ends or expires. Capture only "
                 "conversations you are allowed to process.")},
        },
    };

    // The 30 minutes of the smallest pack and the deduction per elapsed second are written out as
    // prose, not taken from a constant. If either one changes, this text has to be edited by hand
    // and the application rebuilt.
    documents[LegalDocumentType::purchases] = {
        QStringLiteral("Purchases & Minute Usage"),
        QStringLiteral("How interview time is bought and measured."),
        QStringLiteral("receipt-outlined"),
        {
            {QStringLiteral("Store purchases"),
             QStringLiteral(
                 "Interview minutes are consumable items bought through the Apple App Store or "
                 "Google Play. The smallest pack is 30 minutes. The store shows pack sizes and "
                 "local prices before you confirm a purchase.")},
            {QStringLiteral("Second-by-second usage"),
             QStringLiteral(
                 "Time is deducted for every elapsed second while a live session is active. "
                 "Pausing or ending a session stops the timer once the server has recorded the "
                 "change. After network interruptions, safeguards reconcile usage with the "
                 "server's clock.")},
            {QStringLiteral("Balance rules"),
             QStringLiteral(
                 "Verified minutes belong to your account. They cannot be transferred, have no "
                 "cash value and are not a bank balance. Unless the store listing says otherwise, "
                 "they do not expire while the service and your account exist.")},
            {QStringLiteral("Price changes"),
             QStringLiteral(
                 "Prices and packs may change. A change never removes minutes already credited to "
                 "your account.")},
        },
    };

    // The last section has its arg call after the closing parenthesis of the literal, so it works
    // on the whole joined text and finds %1 even though the marker sits in the first piece. If the
    // marker were dropped, arg would leave the text without an address and Qt would only print a
    // warning at run time.
    documents[LegalDocumentType::refunds] = {
        QStringLiteral("Refund Policy"),
        QStringLiteral("How to request help for a purchase."),
        QStringLiteral("currency-exchange-outlined"),
        {
            {QStringLiteral("Apple purchases"),
             QStringLiteral(
                 "Apple processes App Store payments and decides on refunds. Request a refund "
                 "through Apple's problem-report service, signed in with the Apple Account that "
                 "made the purchase.")},
            {QStringLiteral("Google Play purchases"),
             QStringLiteral(
                 "Google processes Play Store payments. Request a refund through your Google Play "
                 "order history or Google Play support, under Google's refund policy.")},
            {QStringLiteral("Reversals"),
             QStringLiteral(
                 "After a store refund, a chargeback or a revoked transaction, unused minutes that "
                 "were credited for that purchase may be removed.")},
            {QStringLiteral("Technical purchase problems"),
             QStringLiteral(
                 "If you were charged but no minutes were credited, write to %1 with the store, "
                 "the approximate time of the purchase and the order or transaction identifier. "
                 "Never send card details or passwords.")
                 .arg(support)},
        },
    };
    // Returned by value, which moves or elides the map into the static in legalDocuments instead
    // of copying the texts.
    return documents;
}

}  // namespace

// The address is a macro that the build must define as a quoted string literal, since
// QStringLiteral needs a literal at compile time. Without the definition this file does not
// compile, and a different address takes effect only after a rebuild.
QString supportEmailAddress() {
    return QStringLiteral(VELQUOR_SUPPORT_EMAIL);
}

QString toString(LegalDocumentType type) {
    // This starting value is what a number outside the enumerators would print as, so such a value
    // gives "LegalDocumentType.terms" and not an empty name.
    const char *name = "terms";
    // There is no default case, which lets a compiler that checks switches over enums warn when a
    // new enumerator has no case here.
    switch (type) {
        case LegalDocumentType::terms:
            name = "terms";
            break;
        case LegalDocumentType::privacy:
            name = "privacy";
            break;
        case LegalDocumentType::ai:
            name = "ai";
            break;
        case LegalDocumentType::voice:
            name = "voice";
            break;
        case LegalDocumentType::purchases:
            name = "purchases";
            break;
        case LegalDocumentType::refunds:
            name = "refunds";
            break;
    }
    // For voice, name is "voice" and the result is "LegalDocumentType.voice". Code that compares
    // or stores this text depends on the exact spelling of both parts.
    return QStringLiteral("LegalDocumentType.") + QLatin1String(name);
}

// The local static is built on first use, so no work is done at program start and there is no
// dependence on the order in which other globals are set up. C++ guarantees a single construction
// even when several threads arrive together. The returned reference stays valid until static
// objects are destroyed at exit.
const std::map<LegalDocumentType, LegalDocument> &legalDocuments() {
    static const std::map<LegalDocumentType, LegalDocument> documents = buildDocuments();
    return documents;
}

// at is used because operator[] cannot be called on a const map and would otherwise insert an
// empty document for an unknown type. at throws std::out_of_range instead, which cannot happen for
// the six enumerators.
const LegalDocument &legalDocument(LegalDocumentType type) {
    return legalDocuments().at(type);
}
