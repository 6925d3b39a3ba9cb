# Usage: zsh zsh_capture.zsh SCRIPT 'words to complete '
# Runs an interactive zsh in a pseudo-terminal, loads SCRIPT after compinit,
# presses Tab after the words and prints every candidate the completion
# system was offered, one per line. Completion widgets only run inside zle,
# hence the pseudo-terminal; compadd is wrapped to report its matches.
# The markers are split in the commands ("<<""END>>") so that the terminal's
# echo of a command line is not taken for the marker itself.
zmodload zsh/zpty
script=$1 line=$2
zpty z zsh -f -i
zpty -w z "PS1='' PROMPT='' RPROMPT=''; unsetopt zle_bracketed_paste 2>/dev/null"
# -D: no dump file. Its writer renames a temporary file over the dump, which
# would put a regular file in place of /dev/null.
zpty -w z 'autoload -Uz compinit && compinit -u -D'
zpty -w z "source ${(q)script}"
zpty -w z 'bindkey "^I" complete-word'
zpty -w z 'zstyle ":completion:*" list-grouped false'
zpty -w z 'zstyle ":completion:*" insert-tab false'
zpty -w z '__begin() { print -r -- "<<""BEGIN>>" }; __end() { print -r -- "<<""END>>"; exit }'
zpty -w z 'compprefuncs=(__begin); comppostfuncs=(__end)'
zpty -w z 'compadd() { if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return $?; fi; local -a __hits; builtin compadd -O __hits "$@"; (( $#__hits )) && print -rl -- "<<""M>>"${^__hits}; builtin compadd "$@" }'
zpty -n -w z "$line"$'\t'
out=""
while zpty -r z chunk; do
  out+=$chunk
  [[ $out == *'<<END>>'* ]] && break
done
zpty -d z
print -r -- "$out" | tr -d "\r" | sed -n "s/^.*<<M>>//p"
