#include "install/install_journal.h"

#include "install/entry_names.h"
#include "platform/files.h"

#include <cerrno>
#include <cstdio>

namespace {

const char* const header = "kelvarin install journal 1\n";
const char* const endLine = "end\n";

// The record kinds: a folder that stood before or is new, a package file, a final file that
// stood before or is new.
enum Kind : char { OldFolder = 'D', NewFolder = 'd', PackageFile = 'F', OldFinal = 'R', NewFinal = 'r' };

void putField(std::string& out, const std::string& field) {
    out += std::to_string(field.size()) + ":" + field;
}

// Reads the text from at, moving it along.
class Reader {
public:
    explicit Reader(const std::string& text) : m_text(text) {}

    bool literal(const std::string& expected) {
        if (m_text.compare(m_at, expected.size(), expected) != 0) return false;
        m_at += expected.size();
        return true;
    }

    bool kind(char& out) {
        if (m_at >= m_text.size()) return false;
        out = m_text[m_at++];
        return true;
    }

    bool field(std::string& out) {
        std::size_t colon = m_text.find(':', m_at);
        if (colon == std::string::npos || colon == m_at || colon - m_at > 12) return false;
        std::size_t length = 0;
        for (std::size_t i = m_at; i < colon; ++i) {
            if (m_text[i] < '0' || m_text[i] > '9') return false;
            length = length * 10 + static_cast<std::size_t>(m_text[i] - '0');
        }
        if (length > m_text.size() - colon - 1) return false;
        out = m_text.substr(colon + 1, length);
        m_at = colon + 1 + length;
        return true;
    }

    bool atEnd() const { return m_at == m_text.size(); }

private:
    const std::string& m_text;
    std::size_t m_at = 0;
};

// Recovery acts on every name the journal holds: one a package entry could not have (one that
// leads outside the data folder, names the install's work or the data folder itself) marks a
// journal this install never wrote.
bool usableName(const std::string& name) {
    return !topComponent(name).empty() && entryNameRefusal(name).empty();
}

bool readRecord(Reader& in, char kind, InstallJournal& journal) {
    std::string name;
    if (!in.literal(" ") || !in.field(name) || !usableName(name)) return false;
    switch (kind) {
    case OldFolder:
    case NewFolder:
        journal.folders.push_back({name, kind == OldFolder});
        return true;
    case PackageFile:
        journal.files.push_back(name);
        return true;
    case OldFinal:
    case NewFinal: {
        std::string bytes;
        if (!in.literal(" ") || !in.field(bytes)) return false;
        journal.finalFiles.push_back({name, bytes, kind == OldFinal});
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

std::string encodeJournal(const InstallJournal& journal) {
    std::string out = header;
    for (const JournalFolder& folder : journal.folders) {
        out += folder.existed ? OldFolder : NewFolder;
        out += ' ';
        putField(out, folder.name);
        out += '\n';
    }
    for (const std::string& file : journal.files) {
        out += std::string(1, PackageFile) + " ";
        putField(out, file);
        out += '\n';
    }
    for (const JournalFinalFile& file : journal.finalFiles) {
        out += file.existed ? OldFinal : NewFinal;
        out += ' ';
        putField(out, file.name);
        out += ' ';
        putField(out, file.bytes);
        out += '\n';
    }
    return out + endLine;
}

std::optional<InstallJournal> decodeJournal(const std::string& text) {
    Reader in(text);
    if (!in.literal(header)) return std::nullopt;
    InstallJournal journal;
    for (;;) {
        if (in.literal(endLine)) return in.atEnd() ? std::optional<InstallJournal>(journal) : std::nullopt;
        char kind;
        if (!in.kind(kind) || !readRecord(in, kind, journal) || !in.literal("\n")) return std::nullopt;
    }
}

platform::Result writeDurably(const std::string& path, const std::string& partialPath, const std::string& folder,
                              const std::string& bytes) {
    std::FILE* file = platform::createNewFile(partialPath);
    if (!file) return platform::lastSystemError();
    platform::Result written;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) written = platform::lastSystemError();
    if (written) written = platform::flushFile(file);
    // The bytes may reach the disk only now: a full disk shows at the close.
    if (std::fclose(file) != 0 && written) written = platform::lastSystemError();
    if (written) written = platform::replaceFile(partialPath, path);
    if (written) written = platform::flushFolder(folder);
    // What is left of the partial file is of no use; its removal failing changes nothing.
    if (!written) (void)platform::removeFile(partialPath);
    return written;
}
