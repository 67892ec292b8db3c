# bash completion for plisted: its options, the format names of -f, file
# names, and the command keyword at the start of a -c text. Installed as
# share/bash-completion/completions/plisted; `source` it to try it.

# The command keywords, in the order the command parser tries them.
_plisted_keywords=(Help '?' Exit Quit Bye Save Revert Clear Print ls Set '=' Add '+'
                   Copy cp Delete Remove rm '-' Merge Import CD)
_plisted_options=(-c -x -j -f --format -h -help --help --version)
_plisted_formats=(xml binary json text same)

_plisted() {
  local cur=$2 prev=$3 word=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  # --format=NAME is cut at the "=" into words of its own.
  if [[ $prev == -f || $prev == --format ||
        ($prev == = && ${COMP_WORDS[COMP_CWORD - 2]} == --format) ]]; then
    mapfile -t COMPREPLY < <(compgen -W "${_plisted_formats[*]}" -- "$cur")
  elif [[ $prev == -c ]]; then
    # A keyword is matched without regard to case; only the first word of
    # the text is one.
    [[ $cur == *[[:blank:]]* ]] && return
    local keyword matches=()
    for keyword in "${_plisted_keywords[@]}"; do
      [[ ${keyword,,} == "${cur,,}"* ]] && matches+=("$keyword")
    done
    if [[ $word == [\"\']* ]]; then
      # Inside quotes the text goes on after the keyword, so the blank that
      # follows it stays inside them.
      if [[ ${#matches[@]} -eq 1 ]]; then
        matches=("${matches[0]} ")
        compopt -o nospace
      fi
      COMPREPLY=("${matches[@]}")
    else
      # Unquoted, ? must not become a pattern.
      for keyword in "${matches[@]}"; do
        printf -v keyword %q "$keyword"
        COMPREPLY+=("$keyword")
      done
    fi
  elif [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "${_plisted_options[*]}" -- "$cur")
  else
    compopt -o filenames
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -F _plisted plisted
