<?php
// The update server's answers, read from the manifest that server/publish writes.
//
//   ?action=md5&type=T   the version string of package type T (MD5 hex of the package file)
//   ?action=size&type=T  its size in bytes, as decimal text
//   ?action=file&type=T  the server path of the package file, which the launcher then GETs
//   ?action=text         the update text of the package published last; with &type=T, that
//                        type's text (the launcher sends no type, so the newest text wins)
//   ?action=release&type=T  the signed release record of T, byte for byte as server/publish
//                        wrote it; a 404 when T was published without a key
//   ?action=release&type=T&channel=C  the record of T on channel C (a-z 0-9 _ -, 1 to 32);
//                        a 404 when C has none. "stable" or an empty C is the plain query. Other
//                        actions take no channel; a channel name that is no name is a 404.
//   ?action=release&type=T&sha256=H  the release record of T whose SHA-256 is H, from its
//                        hash-named copy; a 404 when there is none
//   ?action=root&version=N   root record N; a 404 when it is not published (yet)
//   ?action=timestamp    the current timestamp record; a 404 without one
//
// Each body is exactly the value, with no line end (a release record is the whole file, its
// last line end included): the launcher compares and uses the bytes as they come. An unknown
// action or type is a 404. The type is only a key into the manifest and never reaches a file
// path: a record is read from the path the manifest names, and only one of the publisher's.
//
// A channel name, too, is only a key into the manifest.
//
// Layout of a published root (see server/publish):
//   ROOT/manifest.json                    outside the document root, never served
//   ROOT/www/kelvarin/update.php          this script
//   ROOT/www/kelvarin/packages/*.zip      the packages, served as static files
//   ROOT/www/kelvarin/packages/T-release.txt  T's release record, also served as a static file
//   ROOT/www/kelvarin/packages/channels/C/T-release.txt  T's record on channel C

ini_set('default_charset', '');
ini_set('display_errors', '0');

const MANIFEST_PATH = __DIR__ . '/../../manifest.json';
// The only record paths the manifest may name: the publisher's, inside the packages folder.
const RELEASE_PATH_PATTERN = '#\A/kelvarin/packages/(channels/[a-z0-9_-]{1,32}/)?[A-Za-z0-9_-]{1,64}-release\.txt\z#';
const CHANNEL_PATTERN = '#\A[a-z0-9_-]{1,32}\z#';
const PACKAGES_FOLDER = __DIR__ . '/packages/';

// A file of the packages folder whose name the caller built from checked parts; null when absent.
function packagesFile(string $name): ?string
{
    $path = PACKAGES_FOLDER . $name;
    if (!is_file($path)) {
        return null;
    }
    $content = @file_get_contents($path);
    return $content === false ? null : $content;
}

// The answers of the root of trust, which the manifest does not hold: a root by its version,
// the timestamp, a release record by its hash. False when the query is none of them.
function trustAnswer(string $action): string|null|false
{
    $version = queryValue('version');
    $type = queryValue('type');
    $sha256 = queryValue('sha256');
    if ($action === 'root') {
        return is_string($version) && preg_match('/\A[1-9][0-9]{0,18}\z/', $version) === 1
            ? packagesFile("root-$version.txt") : null;
    }
    if ($action === 'timestamp') {
        return packagesFile('timestamp.txt');
    }
    if ($action === 'release' && $sha256 !== null) {
        $good = is_string($type) && preg_match('/\A[A-Za-z0-9_-]{1,64}\z/', $type) === 1
            && preg_match('/\A[0-9a-f]{64}\z/', $sha256) === 1;
        return $good ? packagesFile("$type-release-$sha256.txt") : null;
    }
    return false;
}

function answer(int $status, string $body): void
{
    http_response_code($status);
    header_remove('X-Powered-By');
    header('Content-Type: text/plain');
    // A cached version answer would hide a newly published package.
    header('Cache-Control: no-store');
    header('Content-Length: ' . strlen($body));
    echo $body;
}

function queryValue(string $name): ?string
{
    $value = $_GET[$name] ?? null;
    return is_string($value) ? $value : null;
}

// The manifest as an array, null when nothing is published yet, false when it is unreadable.
function loadManifest(): array|null|false
{
    if (!is_file(MANIFEST_PATH)) {
        return null;
    }
    $text = @file_get_contents(MANIFEST_PATH);
    if ($text === false) {
        return false;
    }
    $manifest = json_decode($text, true);
    if (!is_array($manifest) || !is_array($manifest['packages'] ?? null)) {
        return false;
    }
    return $manifest;
}

// The channel asked for: null for the stable one (no channel, an empty one, "stable"), false for
// a value that is no channel name.
function channelName(): string|null|false
{
    $channel = queryValue('channel');
    if ($channel === null || $channel === '' || $channel === 'stable') {
        return null;
    }
    return preg_match(CHANNEL_PATTERN, $channel) === 1 ? $channel : false;
}

// The entry of T on a channel other than stable, null when the channel has none.
function channelEntry(array $manifest, string $channel, ?string $type): ?array
{
    $channels = $manifest['channels'] ?? null;
    $types = is_array($channels) ? ($channels[$channel] ?? null) : null;
    if (!is_array($types) || $type === null || !is_array($types[$type] ?? null)) {
        return null;
    }
    return $types[$type];
}

function packageEntry(array $manifest, ?string $type): ?array
{
    if ($type === null || !array_key_exists($type, $manifest['packages'])) {
        return null;
    }
    $entry = $manifest['packages'][$type];
    return is_array($entry) ? $entry : null;
}

// The release record the entry names, null when it names none; false when it is unreadable.
function releaseRecord(array $entry): string|null|false
{
    $path = $entry['release'] ?? null;
    if (!is_string($path)) {
        return null;
    }
    if (preg_match(RELEASE_PATH_PATTERN, $path) !== 1) {
        return false;
    }
    $record = @file_get_contents(dirname(__DIR__) . $path);
    return $record === false ? false : $record;
}

// The body for an action, null when there is no such action or package, false when the
// package's files are unreadable.
function answerBody(array $manifest, string $action, ?string $channel): string|null|false
{
    $type = queryValue('type');
    if ($action === 'release' && $channel !== null) {
        $entry = channelEntry($manifest, $channel, $type);
        return $entry === null ? null : releaseRecord($entry);
    }
    if ($action === 'text' && $type === null) {
        $type = is_string($manifest['latest'] ?? null) ? $manifest['latest'] : null;
    }
    $entry = packageEntry($manifest, $type);
    if ($entry === null) {
        return null;
    }
    if ($action === 'release') {
        return releaseRecord($entry);
    }
    $field = ['md5' => 'version', 'size' => 'size', 'file' => 'path', 'text' => 'text'][$action];
    $value = $entry[$field] ?? null;
    return is_string($value) || is_int($value) ? (string)$value : null;
}

function main(): void
{
    $action = queryValue('action');
    if (!in_array($action, ['md5', 'size', 'file', 'text', 'release', 'root', 'timestamp'], true)) {
        answer(404, 'Not Found');
        return;
    }
    $channel = channelName();
    if ($channel === false) {
        answer(404, 'Not Found');
        return;
    }
    $trusted = trustAnswer($action);
    if ($trusted !== false) {
        $trusted === null ? answer(404, 'Not Found') : answer(200, $trusted);
        return;
    }
    $manifest = loadManifest();
    if ($manifest === false) {
        answer(500, 'Manifest unreadable');
        return;
    }
    $body = $manifest === null ? null : answerBody($manifest, $action, $channel);
    if ($body === false) {
        answer(500, 'Release record unreadable');
        return;
    }
    if ($body === null) {
        answer(404, 'Not Found');
        return;
    }
    answer(200, $body);
}

main();
