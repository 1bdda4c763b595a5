// The completion scripts. Each one hands the words before the cursor and the word under it to
// PROGRAM __complete and shows what comes back, with descriptions where the shell can.
#include <string>

#include "command/completion.hpp"

namespace command {

namespace {

// The program's name as a shell function name.
std::string functionName(std::string_view program) {
  std::string out;
  for (char c : program) {
    // The ranges are spelled out, so the result does not depend on the locale, and each byte of a
    // UTF-8 letter outside ASCII turns into an underscore. "my-tool" gives "my_tool", and so does
    // "my.tool". A leading digit can stay, since the templates put an underscore before the name.
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += word ? c : '_';
  }
  return out;
}

// Makes a script from its template. @PROG@ takes the name as given, for registration and the usage
// lines; @FUNC@ takes the form functionName builds. A placeholder that a template lacks is simply
// not found, as with @FUNC@ in the PowerShell one.
std::string fill(std::string_view script, std::string_view program) {
  std::string out(script);
  auto replace = [&out](std::string_view from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contained its own
    // placeholder could not make the loop run forever.
    for (auto at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
      out.replace(at, from.size(), to);
    }
  };
  // @FUNC@ goes first, so that text the program's name brings in is not searched for it.
  replace("@FUNC@", functionName(program));
  replace("@PROG@", std::string(program));
  return out;
}

// The delimiter SH is needed because the script contains )" itself, which would end a plain raw
// string. The script runs words[0], the program as typed, and keeps only values that start with
// the word under the cursor. For --output=js, pre is "--output=" and a lone --output=json is
// returned as "json"; the whole value would repeat the part readline leaves in place. With no
// values and bit 1 clear, the shell's default completion takes over.
constexpr std::string_view kBash = R"SH(# bash completion for @PROG@, with descriptions.
# Load it from ~/.bashrc:  source <(@PROG@ completion bash)
# bash-completion, when loaded, keeps words such as --output=json whole.
__@FUNC@_complete() {
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        _get_comp_words_by_ref -n =: cur words cword
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi
    COMPREPLY=()
    local out
    out=$("${words[0]}" __complete "${words[@]:1:cword-1}" "$cur" 2>/dev/null) || return 0

    local line directive=0
    local -a values=() descs=()
    while IFS= read -r line; do
        [[ -z $line ]] && continue
        if [[ $line == :* ]]; then
            directive=${line#:}
            continue
        fi
        [[ ${line%%$'\t'*} == "$cur"* ]] || continue
        values+=("${line%%$'\t'*}")
        if [[ $line == *$'\t'* ]]; then descs+=("${line#*$'\t'}"); else descs+=(""); fi
    done <<<"$out"
    [[ $directive =~ ^[0-9]+$ ]] || directive=0

    if ((${#values[@]} == 0)); then
        ((directive & 1)) || compopt -o default 2>/dev/null
        return 0
    fi
    # Readline replaces only the part of the word after its last = or :.
    local pre=""
    [[ $cur == *[=:]* ]] && pre=${cur%"${cur##*[=:]}"}
    local i
    if ((${#values[@]} == 1)); then
        COMPREPLY=("${values[0]#"$pre"}")
        return 0
    fi
    # Several: one per line, the description in parentheses; their common start is still the
    # value's, so readline inserts only what all of them share.
    local width=0 cols=${COLUMNS:-80} v
    for v in "${values[@]}"; do ((${#v} > width)) && width=${#v}; done
    for i in "${!values[@]}"; do
        v=${values[i]#"$pre"}
        if [[ -n ${descs[i]} ]]; then
            printf -v line '%-*s  (%s)' "$((width - ${#pre}))" "$v" "${descs[i]}"
            ((${#line} >= cols)) && line="${line:0:cols-5}...)"
            COMPREPLY+=("$line")
        else
            COMPREPLY+=("$v")
        fi
    done
    return 0
}
complete -F __@FUNC@_complete @PROG@
)SH";

// The (Q) flags remove the quoting of the typed words, so the program sees them as a real run
// would. A value a:b described as x reaches _describe as a\:b:x. The closing test covers both ways
// of loading: autoloaded from $fpath, the function is already being called and must answer at
// once; sourced, it only registers itself.
constexpr std::string_view kZsh = R"SH(#compdef @PROG@
# zsh completion for @PROG@, with descriptions.
# Save it as _@PROG@ in the first folder of $fpath:  @PROG@ completion zsh > "${fpath[1]}/_@PROG@"
_@FUNC@() {
    local -a candidates
    local out line value desc directive=0
    out=$(${(Q)words[1]} __complete "${(@Q)words[2,CURRENT-1]}" "${(Q)words[CURRENT]}" 2>/dev/null) || return 1
    for line in "${(@f)out}"; do
        [[ -z $line ]] && continue
        if [[ $line == :* ]]; then
            directive=${line#:}
            continue
        fi
        value=${line%%$'\t'*}
        desc=""
        [[ $line == *$'\t'* ]] && desc=${line#*$'\t'}
        # _describe splits each entry at its first unescaped colon.
        value=${value//:/\\:}
        if [[ -n $desc ]]; then candidates+=("$value:$desc"); else candidates+=("$value"); fi
    done
    [[ $directive == <-> ]] || directive=0
    if (( ${#candidates} )); then
        _describe -V '@PROG@' candidates
        return
    fi
    (( directive & 1 )) || _files
}
if [[ ${funcstack[1]} == _@FUNC@ ]]; then
    _@FUNC@ "$@"
else
    compdef _@FUNC@ @PROG@
fi
)SH";

// Lines are printed unchanged because fish itself splits value and description at the tab.
// Registration with -f turns file names off, so the script must offer paths itself when there is
// no candidate and bit 1 is clear: ":0" alone leads to paths, ":1" alone to nothing.
constexpr std::string_view kFish = R"SH(# fish completion for @PROG@, with descriptions.
# Save it as ~/.config/fish/completions/@PROG@.fish:  @PROG@ completion fish > ~/.config/fish/completions/@PROG@.fish
function __@FUNC@_complete
    set -l words (commandline -opc)
    set -l current (commandline -ct)
    set -l out ($words[1] __complete $words[2..-1] $current 2>/dev/null)
    or return
    set -l directive 0
    set -l count 0
    for line in $out
        if string match -q -- ':*' $line
            set directive (string sub -s 2 -- $line)
            continue
        end
        printf '%s\n' $line
        set count (math $count + 1)
    end
    if test $count -eq 0; and not string match -qr -- '^[0-9]+$' $directive
        set directive 0
    end
    if test $count -eq 0; and test (math "bitand($directive, 1)") -eq 0
        __fish_complete_path $current
    end
end
complete -c @PROG@ -f -a '(__@FUNC@_complete)'
)SH";

// The Count tests guard the ranges, because 1..0 counts down in PowerShell and would pick elements
// 1 and 0 instead of none. The directive line is skipped without being read. A missing description
// falls back to the value, since CompletionResult refuses an empty tooltip.
constexpr std::string_view kPowershell = R"SH(# PowerShell completion for @PROG@, with descriptions.
# Load it from your profile:  @PROG@ completion powershell | Out-String | Invoke-Expression
Register-ArgumentCompleter -Native -CommandName '@PROG@' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $words = @($commandAst.CommandElements |
        Where-Object { $_.Extent.StartOffset -lt $cursorPosition } |
        ForEach-Object { $_.ToString() })
    # The word under the cursor, when there is one, is the last of them.
    if ($wordToComplete -ne '' -and $words.Count -gt 1) {
        $words = $words[0..($words.Count - 2)]
    }
    $program = $words[0]
    $request = @('__complete')
    if ($words.Count -gt 1) { $request += $words[1..($words.Count - 1)] }
    # Windows PowerShell drops an empty argument; a quoted pair survives as an empty one.
    if ($wordToComplete -eq '') { $request += '""' } else { $request += $wordToComplete }
    $out = @(& $program @request 2>$null)
    foreach ($line in $out) {
        if ($line.StartsWith(':')) { continue }
        $parts = $line -split "`t", 2
        $value = $parts[0]
        if (-not $value.StartsWith($wordToComplete)) { continue }
        $desc = if ($parts.Count -gt 1 -and $parts[1] -ne '') { $parts[1] } else { $value }
        [System.Management.Automation.CompletionResult]::new($value, $value, 'ParameterValue', $desc)
    }
}
)SH";

}  // namespace

std::string bashCompletion(std::string_view program) {
  return fill(kBash, program);
}
std::string zshCompletion(std::string_view program) {
  return fill(kZsh, program);
}
std::string fishCompletion(std::string_view program) {
  return fill(kFish, program);
}
std::string powershellCompletion(std::string_view program) {
  return fill(kPowershell, program);
}

}  // namespace command
