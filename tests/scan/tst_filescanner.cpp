/*
 * Tests a file scanner end to end on small directory trees built on disk: which files a walk hands
 * over, what digest each file gets, and what ends up in the manifest, voscan.txt, of a scanned
 * root. The usual path is to fill a TempTree, run the scanner over one or more roots, compare its
 * file list and reported issues, then pass files to hashFile. Hashing adds the manifest's lines,
 * but the manifest appears under its final name only when the scanner is finished, so tests that
 * read it destroy the scanner first. File order depends on the file system, so most lists are
 * compared as sets or sorted, with a separate size check for duplicates.
 */
#include "scan/filescanner.h"
#include "digests.h"

#include "scan/excluderules.h"
#include "store/datamodel.h"
#include "temptree.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>

#ifndef _WIN32
#include "childrun.h"
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// What hashFile answers for a file it cannot open: 40 zeros, as long as a SHA-1 in hex (20 bytes,
// two digits each), so it fits wherever a digest is expected.
const std::string zeroDigest(40, '0');

// The scanner takes and returns paths as std::string. toStdString encodes as UTF-8, and toList
// below decodes the same way, so non-ASCII names survive the round trip.
std::string utf8(const QString& text)
{
    return text.toStdString();
}

// Keeps the order of the paths, so comparing the result directly with a QStringList also checks
// order; callers that must not depend on order turn it into a set first.
QStringList toList(const std::vector<std::string>& paths)
{
    QStringList list;
    for (const std::string& p : paths)
        list.append(QString::fromStdString(p));
    return list;
}

// Content that shows a lost, repeated or swapped read buffer. The period 251 does not divide a
// power of two, so buffers do not start alike: byte 0 is 0, while byte 262144, the first after one
// read buffer, is 262144 % 251 = 100. The array starts uninitialized, so the loop has to set all
// of it.
QByteArray patterned(int length)
{
    QByteArray data(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        data[i] = static_cast<char>(i % 251);
    return data;
}

// Adds the three execute bits to the permissions already there, so the file stays as readable and
// writable as it was. False means the change failed; callers check it, since the filter under test
// depends on these bits.
bool makeExecutable(const QString& path)
{
    return QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                           QFileDevice::ExeOther);
}

// Reads a finished manifest as lines, the header at index 0. A file that ends in a line feed
// splits into one piece too many ("x\ny\n" gives "x", "y" and an empty piece), so that last one is
// dropped. A manifest that is absent gives an empty list, which the callers' size checks catch.
QList<QByteArray> manifestLines(const QString& root)
{
    QFile file(root + QStringLiteral("/voscan.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the final line feed
    return lines;
}

// Builds a scanner, runs its walk on the calling thread and returns it alive, so the caller can
// still hash files. With writeHashFiles set, the manifest is not yet in place on return: the
// caller must let the pointer go before reading voscan.txt.
std::unique_ptr<FileScanner> walked(const QStringList& roots, bool executablesOnly, bool writeHashFiles)
{
    FileScanner::Options options;
    options.executablesOnly = executablesOnly;
    options.writeHashFiles = writeHashFiles;
    for (const QString& r : roots)
        options.roots.push_back(utf8(r));
    auto scanner = std::make_unique<FileScanner>(options);
    scanner->run();
    return scanner;
}

} // namespace

// Each test builds its own TempTree and scanner, so tests share no files and may run alone or in
// any order. A slot ending in _data supplies the rows for the slot of the same name without the
// suffix.
class TestFileScanner : public QObject
{
    Q_OBJECT

private slots:
    void walkIsDepthFirst();
    void walkRunsOnThePool();
    void hiddenEntries_data();
    void hiddenEntries();
#ifndef _WIN32
    void excludedEntries_data();
    void excludedEntries();
#endif
    void executablesOnlyListsExecutables();
    void unreadableDirectoryContributesNothing();
    void linkCycleEndsTheWalk();
    void missingRootYieldsNothing();

    void digestMatchesReference_data();
    void digestMatchesReference();
    void unopenableFileGivesZeroDigest();
    void specialFilesAreNotListed();

    void manifestFirstLineAndRelativePaths();
    void manifestListsNeitherItselfNorItsDraft();
    void manifestRewrittenOnRescan();
    void manifestHoldsOnlyHashedFilesAfterCancel();
    void manifestEscapesAwkwardNames_data();
    void manifestEscapesAwkwardNames();
    void manifestPerRoot();
    void manifestThatCannotBeCreated();
    void manifestDraftSwappedForALink();
};

// Checks that a walk finishes a subdirectory before going on to its siblings, whatever order the
// entries come in.
void TestFileScanner::walkIsDepthFirst()
{
    TempTree tree;
    const QString a = tree.writeFile(QStringLiteral("a.txt"), "a");
    const QString b = tree.writeFile(QStringLiteral("sub/b.dll"), "b");
    const QString c = tree.writeFile(QStringLiteral("sub/deeper/c.txt"), "c");
    const QString d = tree.writeFile(QStringLiteral("sub/d.txt"), "d");
    const QString e = tree.writeFile(QStringLiteral("other/e.txt"), "e");
    tree.makeDir(QStringLiteral("empty"));

    const auto scanner = walked({tree.path()}, false, false);
    const QStringList files = toList(scanner->getFiles());
    QCOMPARE(QSet<QString>(files.begin(), files.end()), (QSet<QString>{a, b, c, d, e}));
    // The set comparison above would hide a file listed twice; the count does not.
    QCOMPARE(files.size(), 5);
    // Whatever order the file system lists entries in, a subdirectory's files
    // come together, right where the walk entered it.
    const int firstInSub = std::min({files.indexOf(b), files.indexOf(c), files.indexOf(d)});
    const int lastInSub = std::max({files.indexOf(b), files.indexOf(c), files.indexOf(d)});
    // Three files that stand together span positions such as 1, 2 and 3, a difference of 2. Were
    // e.txt listed between them, it would be 3. None of the indexes can be -1, as the set
    // comparison has already found all three.
    QCOMPARE(lastInSub - firstInSub, 2);
    QCOMPARE(scanner->currentRoot(), utf8(tree.path()));
}

// Runs the walk on a thread of Qt's global pool instead of the calling thread. The pool works on
// the scanner by pointer, so the scanner has to outlive the task.
void TestFileScanner::walkRunsOnThePool()
{
    TempTree tree;
    const QString a = tree.writeFile(QStringLiteral("x/a.bin"), "a");
    FileScanner::Options scannerOptions;
    scannerOptions.executablesOnly = false;
    scannerOptions.roots = {utf8(tree.path())};
    FileScanner scanner(scannerOptions);
    QFuture<void> task = QtConcurrent::run(&FileScanner::run, &scanner);
    // Needed before the list is read: until the task is finished the other thread may still be
    // adding to it.
    task.waitForFinished();
    QCOMPARE(toList(scanner.getFiles()), QStringList{a});
    // Handing the list over leaves the scanner empty.
    QCOMPARE(toList(scanner.takeFiles()), QStringList{a});
    QVERIFY(scanner.getFiles().empty());
}

// Expected paths are relative to the tree. The second row covers a hidden file, a visible file in
// a hidden directory, a hidden file in a visible directory, and one hidden on both levels.
void TestFileScanner::hiddenEntries_data()
{
    QTest::addColumn<bool>("includeHidden");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("left out by default") << false << QStringList{"visible.txt", "sub/seen.txt"};
    QTest::newRow("dot-files and dot-directories included on request")
        << true << QStringList{"visible.txt",           "sub/seen.txt", ".hidden.txt",
                               ".hiddendir/inside.txt", "sub/.unseen",  ".hiddendir/.both"};
}

// Writes the same six files for both rows, so that only includeHidden decides what the walk hands
// over.
void TestFileScanner::hiddenEntries()
{
    QFETCH(bool, includeHidden);
    QFETCH(QStringList, expected);
    TempTree tree;
    for (const char* name :
         {"visible.txt", ".hidden.txt", ".hiddendir/inside.txt", "sub/seen.txt", "sub/.unseen", ".hiddendir/.both"})
        QVERIFY(!tree.writeFile(QString::fromLatin1(name), name).isEmpty());

    FileScanner::Options scannerOptions;
    scannerOptions.executablesOnly = false;
    scannerOptions.includeHidden = includeHidden;
    scannerOptions.roots = {utf8(tree.path())};
    FileScanner scanner(scannerOptions);
    scanner.run();
    const QStringList files = toList(scanner.getFiles());
    QSet<QString> paths;
    for (const QString& name : expected)
        paths.insert(tree.path(name));
    QCOMPARE(QSet<QString>(files.begin(), files.end()), paths);
    QCOMPARE(files.size(), expected.size());
    // Left out is not a problem to report.
    QVERIFY(scanner.walkIssues().empty());
}

#ifndef _WIN32
// Rows for the exclude rules, all run over the same tree with two roots, "one" and "two". An
// excluded entry is counted for the pattern that matched it, and an excluded directory counts once
// however much lies below it.
void TestFileScanner::excludedEntries_data()
{
    QTest::addColumn<QStringList>("patterns"); // ROOT: the tree's path; BASE: its own name
    QTest::addColumn<QStringList>("expected"); // the files handed over, relative to the tree
    QTest::addColumn<QList<int>>("hits");      // per pattern
    QTest::addColumn<int>("issues");           // what the walk reports
    QTest::addColumn<int>("manifests");

    const QStringList all{"one/a.txt", "one/b.log", "one/cache/c.txt", "two/d.txt"};
    // The dangling link and the FIFO are reported when met.
    QTest::newRow("no rule") << QStringList{} << all << QList<int>{} << 2 << 2;
    // Neither the link nor the FIFO is looked into: nothing to report. The
    // dot-named file is passed over as hidden, not counted as excluded.
    QTest::newRow("a name") << QStringList{"*.log"} << QStringList{"one/a.txt", "one/cache/c.txt", "two/d.txt"}
                            << QList<int>{3} << 0 << 2;
    // The directory itself is the single hit; c.txt inside it is neither listed nor counted. The
    // dangling link and the FIFO do not match and are still reported, hence two issues.
    QTest::newRow("a directory, not entered")
        << QStringList{"**/cache"} << QStringList{"one/a.txt", "one/b.log", "two/d.txt"} << QList<int>{1} << 2 << 2;
    // The first pattern hits the root "two", so d.txt below it is never met. "*.txt" therefore
    // counts a.txt and cache/c.txt, 2 and not 3, and only root "one" gets a manifest.
    QTest::newRow("a root") << QStringList{"ROOT/two", "*.txt"} << QStringList{"one/b.log"} << QList<int>{1, 2} << 2
                            << 1;
    // BASE names the parent directory of both roots, so each root is left out and counted: 2 hits.
    // Nothing is walked, so "*.log" meets no entry, no issue arises and no manifest is made.
    QTest::newRow("a directory above the roots")
        << QStringList{"*.log", "BASE"} << QStringList{} << QList<int>{0, 2} << 0 << 0;
}

// Runs one row of patterns over two roots and checks the files, the hits per pattern, the reported
// issues and the number of manifests together.
void TestFileScanner::excludedEntries()
{
    QFETCH(QStringList, patterns);
    QFETCH(QStringList, expected);
    QFETCH(QList<int>, hits);
    QFETCH(int, issues);
    QFETCH(int, manifests);

    TempTree tree;
    for (const char* name : {"one/a.txt", "one/b.log", "one/.hidden.log", "one/cache/c.txt", "two/d.txt"})
        QVERIFY(!tree.writeFile(QString::fromLatin1(name), name).isEmpty());
    // The link's target does not exist, and its name ends in .log like the FIFO's below, so
    // "*.log" hits three entries: b.log, dead.log and fifo.log.
    QVERIFY(::symlink("nowhere", QFile::encodeName(tree.path(QStringLiteral("one/dead.log"))).constData()) == 0);
    QVERIFY(::mkfifo(QFile::encodeName(tree.path(QStringLiteral("one/fifo.log"))).constData(), 0644) == 0);

    std::vector<std::string> texts;
    // Each pattern is taken by value because replace() edits the string in place. The placeholders
    // are needed because the tree's path is known only at run time, after the rows were written.
    for (QString pattern : patterns)
        texts.push_back(utf8(pattern.replace(QStringLiteral("ROOT"), tree.path())
                                 .replace(QStringLiteral("BASE"), QFileInfo(tree.path()).fileName())));
    ExcludeRulesParse parsed = ExcludeRules::parse(texts);
    // The rules are dereferenced on the next line, so a pattern that did not parse has to end the
    // test here.
    QVERIFY(parsed.rules);
    ExcludeRules rules = std::move(*parsed.rules);

    FileScanner::Options options;
    options.executablesOnly = false;
    options.writeHashFiles = true;
    options.roots = {utf8(tree.path(QStringLiteral("one"))), utf8(tree.path(QStringLiteral("two")))};
    // The scanner gets a pointer, and the hits are read from this same object after the walk. The
    // rules are declared before the scanner and so are destroyed after it.
    options.excludes = &rules;
    FileScanner scanner(options);
    scanner.openManifests();
    scanner.run();

    const QStringList files = toList(scanner.getFiles());
    QStringList relative;
    // Cuts off the tree's path and the slash after it, leaving names such as "one/a.txt".
    for (const QString& file : files)
        relative << file.mid(tree.path().size() + 1);
    relative.sort();
    expected.sort();
    QCOMPARE(relative, expected);
    QList<int> counted;
    int total = 0;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        counted << int(rules.hits(i));
        total += int(rules.hits(i));
    }
    QCOMPARE(counted, hits);
    // The scanner's own count has to agree with the sum over the patterns, so an entry must not be
    // counted under two of them. For the row "a root" that is 1 + 2 = 3.
    QCOMPARE(int(scanner.excludedEntries()), total);
    QCOMPARE(int(scanner.walkIssues().size()), issues);
    // A root left out gets no manifest.
    QCOMPARE(int(scanner.manifests().size()), manifests);
}
#endif

// Checks the filter on two levels: an executable and a plain file at the top, and the same pair
// inside bin.
void TestFileScanner::executablesOnlyListsExecutables()
{
    TempTree tree;
    const QString tool = tree.writeFile(QStringLiteral("tool"), "#!/bin/sh\n");
    const QString nestedTool = tree.writeFile(QStringLiteral("bin/run"), "#!/bin/sh\n");
    const QString text = tree.writeFile(QStringLiteral("readme.txt"), "text");
    const QString nestedText = tree.writeFile(QStringLiteral("bin/notes.txt"), "text");
    QVERIFY(makeExecutable(tool));
    QVERIFY(makeExecutable(nestedTool));

    const auto only = walked({tree.path()}, true, false);
    QStringList files = toList(only->getFiles());
    // Directories are walked whatever their own flags; plain files drop out.
    QCOMPARE(QSet<QString>(files.begin(), files.end()), (QSet<QString>{tool, nestedTool}));

    const auto all = walked({tree.path()}, false, false);
    files = toList(all->getFiles());
    QCOMPARE(QSet<QString>(files.begin(), files.end()), (QSet<QString>{tool, nestedTool, text, nestedText}));

    // With a manifest, every line written under the filter carries the digit 1.
    {
        // The braces end this scanner's life before the manifest is read, as it takes its final
        // name only then.
        const auto withManifest = walked({tree.path()}, true, true);
        for (const std::string& path : withManifest->getFiles())
            withManifest->hashFile(path);
    }
    const QList<QByteArray> lines = manifestLines(tree.path());
    // The header and one line for each of the two tools.
    QCOMPARE(lines.size(), 3);
    // Starts at 1 to pass over the header. A line holds 40 hex digits, a blank, the digit and a
    // blank, so the three characters from index 40 are " 1 " and the path begins at index 43.
    for (int i = 1; i < lines.size(); ++i)
        QVERIFY2(lines[i].mid(40, 3) == " 1 ", lines[i].constData());
}

// Checks that a directory the walk may not list costs only its own files, while those around it
// are still found.
void TestFileScanner::unreadableDirectoryContributesNothing()
{
#ifdef _WIN32
    QSKIP("Directory permissions are not modes on Windows");
#else
    TempTree tree;
    const QString before = tree.writeFile(QStringLiteral("open/a.txt"), "a");
    const QString after = tree.writeFile(QStringLiteral("z.txt"), "z");
    tree.writeFile(QStringLiteral("locked/secret.txt"), "s");
    QVERIFY(QFile::setPermissions(
        tree.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                         QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup));
    // An empty set of permissions is mode 0, which bars even the owner from listing or entering
    // the directory.
    QVERIFY(QFile::setPermissions(tree.path(QStringLiteral("locked")), QFileDevice::Permissions()));

    QStringList files;
    if (::geteuid() != 0) {
        files = toList(walked({tree.path()}, false, false)->getFiles());
    } else {
        // Permissions do not stop root: walk in a child that has given up root.
        const ChildRun child = runInChild(120, [&] {
            const gid_t nogroup = 65534;
            // The order matters: the groups have to go first, because after setuid the process no
            // longer has the right to change them. If a step fails, _exit ends the child at once
            // without running destructors, so the child's copy of the tree object does not act on
            // the directory the parent still uses.
            if (::setgroups(1, &nogroup) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            // The list goes back to the parent as bytes, one path to a line. That works here
            // because no name in this tree holds a line feed.
            QByteArray out;
            for (const std::string& p : walked({tree.path()}, false, false)->getFiles())
                out += QByteArray::fromStdString(p) + '\n';
            return out;
        });
        QVERIFY2(child.ended, qPrintable(child.failure));
        for (const QByteArray& line : child.answer.split('\n'))
            if (!line.isEmpty())
                files.append(QString::fromUtf8(line));
    }
    // Done before the comparison, since a failing QCOMPARE returns from the function at once and
    // would leave the directory locked.
    QFile::setPermissions(tree.path(QStringLiteral("locked")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(QSet<QString>(files.begin(), files.end()), (QSet<QString>{before, after}));
#endif
}

// Checks that links to directories are not followed, whether they lead up, to their own directory
// or sideways.
void TestFileScanner::linkCycleEndsTheWalk()
{
    TempTree tree;
    const QString f = tree.writeFile(QStringLiteral("sub/f.txt"), "f");
    const QString g = tree.writeFile(QStringLiteral("other/g.txt"), "g");
    // sub/up leads back to the root, sub/self to sub itself; both would never end.
    QVERIFY(QFile::link(tree.path(), tree.path(QStringLiteral("sub/up"))));
    // QFile::link takes the target first and the link's own name second.
    QVERIFY(QFile::link(tree.path(QStringLiteral("sub")), tree.path(QStringLiteral("sub/self"))));
    // A link to a directory off the walk path is not followed either: it may lead anywhere.
    QVERIFY(QFile::link(tree.path(QStringLiteral("other")), tree.path(QStringLiteral("sub/side"))));

    const auto scanner = walked({tree.path()}, false, false);
    const QStringList files = toList(scanner->getFiles());
    // A walk that followed a link would list f.txt or g.txt again under a longer path, giving more
    // than two files.
    QCOMPARE(files.size(), 2);
    QCOMPARE(QSet<QString>(files.begin(), files.end()), (QSet<QString>{f, g}));
#ifndef _WIN32
    // The walk says where it did not follow, once for each link.
    QStringList notFollowed;
    for (const FileScanner::WalkIssue& met : scanner->walkIssues()) {
        QCOMPARE(met.kind, FileScanner::WalkIssue::Skipped);
        QCOMPARE(met.reason, std::string("link to a directory"));
        notFollowed.append(QString::fromStdString(met.path));
    }
    // The links are met in the file system's order, so they are sorted; the expected list is
    // already in sorted order: self, side, up.
    notFollowed.sort();
    QCOMPARE(notFollowed, (QStringList{tree.path(QStringLiteral("sub/self")), tree.path(QStringLiteral("sub/side")),
                                       tree.path(QStringLiteral("sub/up"))}));
#endif
}

// Checks that a root that does not exist ends the walk normally, with no files but a trace of what
// went wrong.
void TestFileScanner::missingRootYieldsNothing()
{
    TempTree tree;
    const QString missing = tree.path(QStringLiteral("not-there"));
    const auto scanner = walked({missing}, false, true);
    QVERIFY(scanner->getFiles().empty());
    QCOMPARE(scanner->currentRoot(), utf8(missing));
#ifndef _WIN32
    // A root that cannot be listed is said to be so, not taken for an empty one.
    QCOMPARE(scanner->walkIssues().size(), std::size_t(1));
    QCOMPARE(scanner->walkIssues()[0].kind, FileScanner::WalkIssue::UnreadableDirectory);
    QCOMPARE(scanner->walkIssues()[0].path, utf8(missing));
    QCOMPARE(scanner->walkIssues()[0].error, ENOENT);
#endif
    // Its manifest was attempted and kept, though it could not be created.
    QCOMPARE(scanner->manifests().size(), std::size_t(1));
    // Manifests are keyed by the root with a slash at its end, while currentRoot gives the root as
    // it was passed in.
    QCOMPARE(scanner->manifests().begin()->first, utf8(missing) + "/");
}

// Sizes around the 262144-byte read buffer, where a reader is most likely to lose or repeat bytes.
// The first three digests are written out; the random rows are checked against sha1Of.
void TestFileScanner::digestMatchesReference_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty file") << QByteArray() << QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709");
    QTest::newRow("exactly one read buffer")
        << patterned(262144) << QByteArray("8e2ba8c6fd3d3fd6c2c073443b18f4f484639dd3");
    // The second read brings a single byte, of value 100 by the pattern above.
    QTest::newRow("one read buffer and a byte")
        << patterned(262145) << QByteArray("857e1b9aad397b319823199752893a2d162bdea8");
    // The fixed seed gives the same bytes on each run, so a failing row can be repeated.
    QRandomGenerator random(7);
    // 64 bytes fill one SHA-1 block, so the padding needs a second. 262144 * 2 + 17 means two full
    // buffers and a short one of 17 bytes, and 1 << 20 is four buffers with nothing left over.
    for (int size : {1, 64, 4095, 262144 * 2 + 17, 1 << 20}) {
        QByteArray data(size, Qt::Uninitialized);
        for (char& c : data)
            c = static_cast<char>(random.bounded(256));
        QTest::addRow("random %d bytes", size) << data << QByteArray::fromStdString(sha1Of(data));
    }
}

// Hashes a file with a scanner that was given no options and has not walked, so hashFile does not
// depend on run.
void TestFileScanner::digestMatchesReference()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, expected);
    TempTree tree;
    const QString path = tree.writeFile(QStringLiteral("file.bin"), content);
    QVERIFY(!path.isEmpty());
    FileScanner scanner;
    QCOMPARE(QByteArray::fromStdString(scanner.hashFile(utf8(path))), expected);
    // The scanner is new and has hashed one file, so its running byte count has to equal that
    // file's size.
    QCOMPARE(scanner.hashedBytes(), static_cast<std::uint64_t>(content.size()));
}

// Checks both the answer and the message for a missing file, with the diagnostics led into a
// temporary file.
void TestFileScanner::unopenableFileGivesZeroDigest()
{
    TempTree tree;
    const std::string missing = utf8(tree.path(QStringLiteral("gone.bin")));
    std::FILE* capture = std::tmpfile();
    QVERIFY(capture);
    setDiagnosticStream(capture);
    FileScanner scanner;
    const std::string digest = scanner.hashFile(missing);
    setDiagnosticStream(nullptr);
    // A silenced stream does not stop the answer.
    const std::string silent = scanner.hashFile(missing);
    // The stream is shared by the whole program, so it is set back before capture is closed and
    // before any comparison can leave the function; otherwise later messages would go to a closed
    // file.
    setDiagnosticStream(stdout);

    // C requires a repositioning between writing to a stream and reading from it; this also goes
    // back to the start of the text.
    std::rewind(capture);
    char text[4096] = {};
    const std::size_t got = std::fread(text, 1, sizeof text - 1, capture);
    std::fclose(capture);
    QCOMPARE(digest, zeroDigest);
    QCOMPARE(silent, zeroDigest);
    // Comparing the whole text shows that the message came exactly once: the second call, with no
    // stream set, added nothing.
    QCOMPARE(std::string(text, got), "Unable to open " + missing + " \n");
}

// Checks that a FIFO and a dangling link stay out of the file list and are reported with a reason.
void TestFileScanner::specialFilesAreNotListed()
{
#ifdef _WIN32
    QSKIP("No named pipes in the file system on Windows");
#else
    // A named pipe would block the hashing for ever; dangling links lead nowhere.
    TempTree tree;
    const QString plain = tree.writeFile(QStringLiteral("plain.txt"), "p");
    QVERIFY(::mkfifo(QFile::encodeName(tree.path(QStringLiteral("pipe"))).constData(), 0644) == 0);
    QVERIFY(QFile::link(tree.path(QStringLiteral("nowhere")), tree.path(QStringLiteral("dangling"))));
    const auto scanner = walked({tree.path()}, false, false);
    QCOMPARE(toList(scanner->getFiles()), QStringList{plain});
    // Left out, but not in silence: each is reported with what it is.
    std::map<std::string, std::string> skipped;
    for (const FileScanner::WalkIssue& met : scanner->walkIssues()) {
        QCOMPARE(met.kind, FileScanner::WalkIssue::Skipped);
        skipped[met.path] = met.reason;
    }
    QCOMPARE(skipped,
             (std::map<std::string, std::string>{{utf8(tree.path(QStringLiteral("dangling"))), "dangling link"},
                                                 {utf8(tree.path(QStringLiteral("pipe"))), "FIFO"}}));
#endif
}

// Checks the manifest line by line: a header naming the root, then digest, executable digit and
// path relative to the root.
void TestFileScanner::manifestFirstLineAndRelativePaths()
{
    TempTree tree;
    const QString app = tree.writeFile(QStringLiteral("app.exe"), "MZ");
    QVERIFY(makeExecutable(app));
    const QString readme = tree.writeFile(QStringLiteral("doc/readme.txt"), "read me");
    {
        FileScanner::Options scannerOptions;
        scannerOptions.executablesOnly = false;
        scannerOptions.writeHashFiles = true;
        scannerOptions.roots = {utf8(tree.path())};
        FileScanner scanner(scannerOptions);
        // The manifest is written beside voscan.txt and takes its place only
        // once the scanner is done: a scan stopped part-way leaves none behind.
        scanner.run();
        QVERIFY(!QFile::exists(tree.path(QStringLiteral("voscan.txt"))));
        QCOMPARE(scanner.manifests().begin()->first, utf8(tree.path()) + "/");
        scanner.hashFile(utf8(app));
        scanner.hashFile(utf8(readme));
    }
    const QList<QByteArray> lines = manifestLines(tree.path());
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], "#vOSScan master for: " + tree.path().toUtf8());
    // The lines stand in the order of the hashFile calls, app.exe first. The digit is 1 for the
    // file made executable and 0 for the other.
    QCOMPARE(lines[1], QByteArray::fromStdString(sha1Of("MZ") + " 1 app.exe"));
    QCOMPARE(lines[2], QByteArray::fromStdString(sha1Of("read me") + " 0 doc/readme.txt"));
}

// Scans the same tree twice: the first round meets only its own draft, the second also the
// finished manifest of the first.
void TestFileScanner::manifestListsNeitherItselfNorItsDraft()
{
    TempTree tree;
    const QString a = tree.writeFile(QStringLiteral("a.txt"), "a");
    for (int round = 0; round < 2; ++round) {
        FileScanner::Options scannerOptions;
        scannerOptions.executablesOnly = false;
        scannerOptions.writeHashFiles = true;
        // The draft has a dot-name: with hidden entries walked, only the scanner's own judgement leaves it out.
        scannerOptions.includeHidden = true;
        scannerOptions.roots = {utf8(tree.path())};
        FileScanner scanner(scannerOptions);
        scanner.run();
        const QStringList files = toList(scanner.getFiles());
        // Neither the draft being written nor the manifest it replaces is a
        // file of the scan: it would come back changed on every scan.
        QCOMPARE(files, QStringList{a});
        // In the second round the old manifest is still in place while the new one is being
        // written.
        QCOMPARE(QFile::exists(tree.path(QStringLiteral("voscan.txt"))), round == 1);
        for (const std::string& p : scanner.getFiles())
            scanner.hashFile(p);
    }
    const QList<QByteArray> lines = manifestLines(tree.path());
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[1], QByteArray::fromStdString(sha1Of("a") + " 0 a.txt"));
    // No draft is left beside it.
    QCOMPARE(QDir(tree.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"a.txt", "voscan.txt"}));
#ifndef _WIN32
    // Readable by its owner only.
    struct stat state;
    QVERIFY(::stat(QFile::encodeName(tree.path(QStringLiteral("voscan.txt"))).constData(), &state) == 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so those have to
    // be clear as well.
    QCOMPARE(state.st_mode & 07777, mode_t(0600));
#endif
}

// The first round hashes only a.txt and the second only b.txt. Finding b.txt alone afterwards
// shows that the new manifest replaces the old one and is not added to it.
void TestFileScanner::manifestRewrittenOnRescan()
{
    TempTree tree;
    const QString a = tree.writeFile(QStringLiteral("a.txt"), "first");
    const QString b = tree.writeFile(QStringLiteral("b.txt"), "second");
    for (int round = 0; round < 2; ++round) {
        FileScanner::Options scannerOptions;
        scannerOptions.executablesOnly = false;
        scannerOptions.writeHashFiles = true;
        scannerOptions.roots = {utf8(tree.path())};
        FileScanner scanner(scannerOptions);
        scanner.run();
        scanner.hashFile(utf8(round == 0 ? a : b));
    }
    const QList<QByteArray> lines = manifestLines(tree.path());
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[1], QByteArray::fromStdString(sha1Of("second") + " 0 b.txt"));
}

// Plays a cancelled scan by hashing three of six listed files and then destroying the scanner. The
// manifest still takes its place, but holds just those three.
void TestFileScanner::manifestHoldsOnlyHashedFilesAfterCancel()
{
    TempTree tree;
    for (int i = 0; i < 6; ++i)
        tree.writeFile(QStringLiteral("f%1.txt").arg(i), QByteArray::number(i));
    const int hashedBeforeCancel = 3;
    QStringList hashed;
    {
        auto scanner = walked({tree.path()}, false, true);
        const std::vector<std::string> files = scanner->getFiles();
        QCOMPARE(files.size(), std::size_t(6)); // the manifest's draft is not one of them
        for (int i = 0; i < hashedBeforeCancel; ++i) {
            scanner->hashFile(files[static_cast<std::size_t>(i)]);
            hashed.append(QFileInfo(QString::fromStdString(files[static_cast<std::size_t>(i)])).fileName());
        }
    }
    const QList<QByteArray> lines = manifestLines(tree.path());
    QCOMPARE(lines.size(), 1 + hashedBeforeCancel);
    // Index 43 is where the path begins, after 40 digits and " 0 ". The files lie directly in the
    // root, so the path is the bare name.
    for (int i = 0; i < hashedBeforeCancel; ++i)
        QCOMPARE(lines[i + 1].mid(43), hashed[i].toUtf8());
}

// A manifest holds one file to a line, so a name must not be able to start a line of its own. An
// escaped name is marked by a backslash at the very start of its line.
void TestFileScanner::manifestEscapesAwkwardNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<bool>("escaped");
    QTest::newRow("line feed in the name") << QStringLiteral("two\nlines") << QByteArray("two\\nlines") << true;
    // Unescaped, the part after the line feed would read as a complete entry: 40 digits, the digit
    // 1 and the path "evil".
    QTest::newRow("forged line in the name")
        << QStringLiteral("x\n0000000000000000000000000000000000000000 1 evil")
        << QByteArray("x\\n0000000000000000000000000000000000000000 1 evil") << true;
    QTest::newRow("carriage return") << QStringLiteral("cr\rname") << QByteArray("cr\\rname") << true;
    // Doubling the backslash keeps a name that really holds a backslash and an n apart from one
    // that holds a line feed.
    QTest::newRow("backslash") << QStringLiteral("back\\slash") << QByteArray("back\\\\slash") << true;
    QTest::newRow("blanks and non-ASCII kept as they are")
        << QStringLiteral("caf\u00e9 menu.txt") << QByteArray("caf\xc3\xa9 menu.txt") << false;
}

void TestFileScanner::manifestEscapesAwkwardNames()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, shown);
    QFETCH(bool, escaped);
    TempTree tree;
    const QString path = tree.writeFile(QStringLiteral("dir/") + name, "content");
    QVERIFY(!path.isEmpty());
    {
        auto scanner = walked({tree.path()}, false, true);
        QCOMPARE(toList(scanner->getFiles()).count(path), 1);
        scanner->hashFile(utf8(path));
    }
    const QList<QByteArray> lines = manifestLines(tree.path());
    // The header and one entry: the line feed in a name did not split its line.
    QCOMPARE(lines.size(), 2);
    // For "two\nlines" this gives a backslash, the 40 digits, " 0 dir/two", then a backslash and
    // an n as two characters, then "lines".
    const QByteArray expected =
        (escaped ? "\\" : "") + QByteArray::fromStdString(sha1Of("content")) + " 0 dir/" + shown;
    QCOMPARE(lines[1], expected);
}

// Checks that with two roots each file goes into its own root's manifest, with a path relative to
// that root: "a.txt" and not "one/a.txt".
void TestFileScanner::manifestPerRoot()
{
    TempTree tree;
    const QString one = tree.writeFile(QStringLiteral("one/a.txt"), "a");
    const QString two = tree.writeFile(QStringLiteral("two/b.txt"), "b");
    {
        auto scanner = walked({tree.path(QStringLiteral("one")), tree.path(QStringLiteral("two"))}, false, true);
        QCOMPARE(scanner->manifests().size(), std::size_t(2));
        scanner->hashFile(utf8(one));
        scanner->hashFile(utf8(two));
    }
    // value(1) gives an empty line if the manifest is too short, so the comparison fails where
    // lines[1] would be out of range.
    QCOMPARE(manifestLines(tree.path(QStringLiteral("one"))).value(1),
             QByteArray::fromStdString(sha1Of("a") + " 0 a.txt"));
    QCOMPARE(manifestLines(tree.path(QStringLiteral("two"))).value(1),
             QByteArray::fromStdString(sha1Of("b") + " 0 b.txt"));
    QCOMPARE(manifestLines(tree.path(QStringLiteral("one"))).size(), 2);
    QCOMPARE(manifestLines(tree.path(QStringLiteral("two"))).size(), 2);
}

void TestFileScanner::manifestThatCannotBeCreated()
{
    TempTree tree;
    const QString file = tree.writeFile(QStringLiteral("a.txt"), "a");
    // A root that is a file: no manifest can be made inside it, and hashing goes on.
    auto scanner = walked({file}, false, true);
    QCOMPARE(scanner->manifests().size(), std::size_t(1));
    // The entry stays in the map though its file did not open, so a caller has to check isOpen and
    // not just look for the root.
    QVERIFY(!scanner->manifests().begin()->second.isOpen());
    QCOMPARE(scanner->hashFile(utf8(file)), sha1Of("a"));
}

void TestFileScanner::manifestDraftSwappedForALink()
{
#ifdef _WIN32
    QSKIP("drafts are replaced by name on Windows");
#else
    // The owner of a scanned directory may take the draft's name away while the
    // scan writes it and put a link there: the link must not pass for the manifest.
    TempTree tree;
    tree.writeFile(QStringLiteral("a.txt"), "a");
    const QString victim = tree.writeFile(QStringLiteral("victim/secret"), "secret");
    FileScanner::Options scannerOptions;
    scannerOptions.executablesOnly = false;
    scannerOptions.writeHashFiles = true;
    scannerOptions.roots = {utf8(tree.path())};
    FileScanner scanner(scannerOptions);
    // Called ahead of run so that the draft already exists and can be swapped before the walk
    // begins.
    scanner.openManifests();
    // The draft's name starts with a dot, so QDir leaves it out unless Hidden is asked for; the
    // pattern covers the part of the name the test does not know.
    const QStringList drafts =
        QDir(tree.path()).entryList({QStringLiteral(".voscan.txt.*")}, QDir::Files | QDir::Hidden);
    QCOMPARE(drafts.size(), 1);
    const QString draft = tree.path(drafts.front());
    QVERIFY(QFile::remove(draft));
    QVERIFY(QFile::link(victim, draft));
    scanner.run();
    for (const std::string& p : scanner.getFiles())
        scanner.hashFile(p);
    // Called directly instead of leaving the end to the destructor, which could not hand back the
    // list of failures.
    const std::vector<FileScanner::ManifestFailure> failed = scanner.finishManifests(true);
    QCOMPARE(failed.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(failed.front().path), tree.path(QStringLiteral("voscan.txt")));
    // This fresh tree had no earlier voscan.txt, so there was none to keep.
    QVERIFY(!failed.front().oldKept);
    QVERIFY2(failed.front().reason.find("replaced by another entry") != std::string::npos,
             failed.front().reason.c_str());
    // Nothing was written through the link.
    QFile secret(victim);
    QVERIFY(secret.open(QIODevice::ReadOnly));
    QCOMPARE(secret.readAll(), QByteArray("secret"));
#endif
}

// Supplies a main without a GUI application, so the tests need no display. The moc output is
// included after it because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestFileScanner)
#include "tst_filescanner.moc"
