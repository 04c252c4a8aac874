#!/usr/bin/env python3
"""Docs that can't rot.

links: every relative link in README.md and docs/*.md names a file of the tree, and every
anchor (#...) a heading of its target, as GitHub makes the anchors; a dead one fails.

quick-start: every command block marked with the comment
    <!-- quick-start: app=FOLDER -->
runs as written, in an empty folder that holds a copy of FOLDER (below the Windows build
tree) as `app`, with the build's zorble-pack first on PATH and Wine for the packed
programs; what each `$ ` command prints (standard output and error) must be the lines that
follow it in the block. In those lines `...` stands for any text, and a line of `...` alone
for any number of lines.

Usage: docs_test.py links SOURCE_TOP
       docs_test.py quick-start SOURCE_TOP ZORBLE_PACK WINDOWS_BUILD
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

COMMAND_TIMEOUT_S = 60  # one pack or one packed run takes well under a second here
MARK = re.compile(r'<!--\s*quick-start:\s*app=(\S+)\s*-->')
FENCE = re.compile(r'^\s*(```|~~~)')
LINK = re.compile(r'!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)')
HEADING = re.compile(r'^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$')


def documents(top):
    docs = os.path.join(top, 'docs')
    names = sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith('.md'))
    return [os.path.join(top, 'README.md')] + names


def prose_lines(text):
    """The lines outside fenced code blocks, with their numbers."""
    fenced = None
    for number, line in enumerate(text.split('\n'), 1):
        match = FENCE.match(line)
        if match:
            fenced = None if fenced == match.group(1) else (fenced or match.group(1))
            continue
        if fenced is None:
            yield number, line


def without_code_spans(line):
    return re.sub(r'(`+).*?\1', '', line)


def slug(heading):
    """GitHub's anchor for a heading: its text lower-cased, punctuation dropped, blanks as -."""
    text = re.sub(r'\[([^\]]*)\]\([^)]*\)', r'\1', heading)  # a link counts by its text
    text = text.replace('`', '').lower()
    text = re.sub(r'[^\w\- ]', '', text)
    return text.replace(' ', '-')


def anchors(path, cache={}):
    if path not in cache:
        seen, found = {}, set()
        for _, line in prose_lines(open(path, encoding='utf-8').read()):
            match = HEADING.match(line)
            if not match:
                continue
            base = slug(match.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f'{base}-{count}')
        cache[path] = found
    return cache[path]


def dead_links(top):
    dead = []
    for path in documents(top):
        for number, line in prose_lines(open(path, encoding='utf-8').read()):
            for target in LINK.findall(without_code_spans(line)):
                if re.match(r'[a-z][a-z0-9+.-]*:', target):  # https:, mailto:
                    continue
                file_part, _, anchor = target.partition('#')
                resolved = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) \
                    if file_part else path
                where = f'{os.path.relpath(path, top)}:{number}: {target}'
                if not os.path.realpath(resolved).startswith(os.path.realpath(top) + os.sep):
                    dead.append(f'{where}: leads outside the tree')
                elif not os.path.exists(resolved):
                    dead.append(f'{where}: no such file')
                elif anchor and (not resolved.endswith('.md') or anchor not in anchors(resolved)):
                    dead.append(f'{where}: no heading with the anchor #{anchor}')
    return dead


def quick_start_blocks(top):
    """(document, line, app folder, [(command, [expected lines])]) for every marked block."""
    blocks = []
    for path in documents(top):
        lines = open(path, encoding='utf-8').read().split('\n')
        for index, line in enumerate(lines):
            mark = MARK.fullmatch(line.strip())  # a mark quoted in prose is no mark
            if not mark:
                continue
            start = index + 1
            while start < len(lines) and not lines[start].strip():
                start += 1
            if start == len(lines) or not FENCE.match(lines[start]):
                sys.exit(f'{path}:{index + 1}: a quick-start mark not followed by a code block')
            steps, end = [], start + 1
            while end < len(lines) and not FENCE.match(lines[end]):
                if lines[end].startswith('$ '):
                    steps.append((lines[end][2:], []))
                elif not steps:
                    sys.exit(f'{path}:{end + 1}: output before the first "$ " command')
                else:
                    steps[-1][1].append(lines[end])
                end += 1
            blocks.append((os.path.relpath(path, top), index + 1, mark.group(1), steps))
    return blocks


def line_pattern(expected):
    return re.compile('.*'.join(re.escape(part) for part in expected.split('...')) + r'\Z')


def output_matches(expected, actual):
    """Whether actual lines are the expected ones, `...` lines taking any number of lines."""
    if not expected:
        return not actual
    if expected[0] == '...':
        return any(output_matches(expected[1:], actual[i:]) for i in range(len(actual) + 1))
    return bool(actual) and bool(line_pattern(expected[0]).match(actual[0])) and \
        output_matches(expected[1:], actual[1:])


def run_block(steps, work, env):
    """Runs the commands in one shell, as a reader would type them; returns each one's lines."""
    marker = 'zorble-docs-test-step'
    script = []
    for number, (command, _) in enumerate(steps):
        # The marker keeps $? of the command before it, so `echo $?` reads what it should.
        script.append(f'__status=$?; echo {marker} {number}; (exit $__status)')
        script.append(command)
    result = subprocess.run(['bash', '-c', '\n'.join(script) + '\n'], cwd=work, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=COMMAND_TIMEOUT_S * len(steps))
    outputs, current = [[] for _ in steps], None
    for line in result.stdout.decode('utf-8', 'replace').replace('\r', '').split('\n'):
        match = re.fullmatch(f'{marker} (\\d+)', line)
        if match:
            current = int(match.group(1))
        elif current is not None:
            outputs[current].append(line)
    if outputs:
        while outputs[-1] and outputs[-1][-1] == '':
            outputs[-1].pop()  # the script's last newline
    return outputs


def wine_folder(env, variable):
    """A folder of the Wine prefix, as a Linux path, from the Windows variable that names it."""
    windows = subprocess.run(['wine', 'cmd', '/c', 'echo', f'%{variable}%'], env=env,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    path = windows.stdout.decode('utf-8', 'replace').strip()
    unix = subprocess.run(['winepath', '-u', path], env=env, capture_output=True, timeout=60)
    return unix.stdout.decode('utf-8', 'replace').strip()


def check_quick_start(top, packer, windows_build):
    env = dict(os.environ, WINEDEBUG='-all',
               PATH=os.path.dirname(os.path.abspath(packer)) + os.pathsep + os.environ['PATH'])
    if env.get('ZORBLE_WINEPREFIX'):
        env['WINEPREFIX'] = env['ZORBLE_WINEPREFIX']
    blocks = quick_start_blocks(top)
    if not blocks:
        return ['no block marked <!-- quick-start: app=... --> in README.md or docs/']
    # Cache mode keeps its directory below the user's local application data: the test
    # removes what its blocks put there, and only that.
    cache_root = os.path.join(wine_folder(env, 'LOCALAPPDATA'), 'zorble-onefile')
    cache_before = set(os.listdir(cache_root)) if os.path.isdir(cache_root) else set()
    failures = []
    try:
        for document, line, app, steps in blocks:
            with tempfile.TemporaryDirectory(prefix='zorble-docs-') as work:
                shutil.copytree(os.path.join(windows_build, app), os.path.join(work, 'app'))
                try:
                    outputs = run_block(steps, work, env)
                except subprocess.TimeoutExpired:
                    failures.append(f'{document}:{line}: the block did not end within '
                                    f'{COMMAND_TIMEOUT_S * len(steps)} s')
                    continue
            for (command, expected), actual in zip(steps, outputs):
                if not output_matches(expected, actual):
                    failures.append(f'{document}:{line}: `{command}` printed:\n' +
                                    ''.join(f'    {a}\n' for a in actual) +
                                    '  where the block shows:\n' +
                                    ''.join(f'    {e}\n' for e in expected))
            print(f'{document}:{line}: {len(steps)} commands run')
    finally:
        if os.path.isdir(cache_root):
            for name in set(os.listdir(cache_root)) - cache_before:
                shutil.rmtree(os.path.join(cache_root, name), ignore_errors=True)
    return failures


def main():
    if len(sys.argv) == 3 and sys.argv[1] == 'links':
        failures = dead_links(sys.argv[2])
        checked = 'links'
    elif len(sys.argv) == 5 and sys.argv[1] == 'quick-start':
        failures = check_quick_start(*sys.argv[2:])
        checked = 'quick-start blocks'
    else:
        sys.exit(__doc__)
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        sys.exit(f'{len(failures)} failures in the {checked} of README.md and docs/')
    print(f'the {checked} of README.md and docs/ hold')


if __name__ == '__main__':
    main()
