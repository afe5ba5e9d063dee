#pragma once

#include <QString>

#include <map>
#include <vector>

// The legal texts the application carries, compiled in: nothing is fetched.
// Screens look a document up by type and show it with LegalDocumentDialog.

enum class LegalDocumentType { terms, privacy, ai, voice, purchases, refunds };

// "LegalDocumentType." followed by the value's name, e.g. "LegalDocumentType.ai".
QString toString(LegalDocumentType type);

struct LegalSection {
    QString title;  // shown in bold
    QString body;   // one paragraph
};

struct LegalDocument {
    QString title;    // the dialog's title
    QString summary;  // the dialog's first paragraph
    QString icon;     // a theme icon name; empty where none is settled
    std::vector<LegalSection> sections;
};

// Every type has a document; the lookup never fails.
const LegalDocument &legalDocument(LegalDocumentType type);
// All six, keyed by type.
const std::map<LegalDocumentType, LegalDocument> &legalDocuments();

// The address that support and privacy requests go to.
QString supportEmailAddress();
