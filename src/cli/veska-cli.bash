# bash completion for veska-cli: its commands, each command's options, the
# words of --status, and files or directories where an argument names one.
# tests/cli/tst_clidocs.cpp fails when a command or option of the program is
# missing here.

_veska_cli_options()
{
    local common="--help --help-all"
    case $1 in
    scan)
        echo "--db --host --key --sign --passphrase-file --executables-only --write-hash-files" \
            "--include-hidden --one-file-system --quick --exclude --verbose --set-roots $common"
        ;;
    check)
        echo "--db --host --key --executables-only --json --include-hidden --one-file-system --quick --exclude" \
            "--verbose $common"
        ;;
    accept) echo "--db --host --sign --passphrase-file --findings $common" ;;
    verify) echo "--db --host --key --expect-key --expect $common" ;;
    rules) echo "--db --host --json --test $common" ;;
    status) echo "--db --host --key --status --json $common" ;;
    details) echo "--db --host --key $common" ;;
    history) echo "--db --host --key --since --json $common" ;;
    hosts) echo "--db --json $common" ;;
    pe-dump) echo "$common" ;;
    hash) echo "--help --" ;;
    key\ generate) echo "--out --passphrase-file $common" ;;
    key\ fingerprint) echo "$common" ;;
    key) echo "--help" ;;
    esac
}

_veska_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # --option=value: bash splits the word at '=' (COMP_WORDBREAKS).
    if [[ $cur == "=" && $prev == --* ]]; then
        cur=
    elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    if ((COMP_CWORD == 1)); then
        local commands="accept check details hash history hosts key pe-dump rules scan status verify help"
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "--help --version" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        fi
        return
    fi

    local command=${COMP_WORDS[1]}
    if [[ $command == key ]]; then
        if ((COMP_CWORD == 2)); then
            mapfile -t COMPREPLY < <(compgen -W "generate fingerprint --help" -- "$cur")
            return
        fi
        command="key ${COMP_WORDS[2]}"
    fi

    # The value of an option: a file, the words of --status, or nothing to offer.
    case $prev in
    --db | --sign | --passphrase-file | --findings | --out)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --key)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur"; compgen -f -X '!*.pub' -- "$cur")
        return
        ;;
    --status)
        # A comma-separated list: complete its last word.
        local done= word=$cur
        if [[ $cur == *,* ]]; then
            done=${cur%,*},
            word=${cur##*,}
        fi
        mapfile -t COMPREPLY < <(compgen -P "$done" -W "New Match Changed Altered Renamed Deleted" -- "$word")
        compopt -o nospace 2>/dev/null
        return
        ;;
    --host | --exclude | --since | --expect-key | --expect)
        return
        ;;
    esac

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_veska_cli_options "$command")" -- "$cur")
        return
    fi

    # The arguments: directories for the walks, files for the rest.
    compopt -o filenames 2>/dev/null
    case $command in
    scan | check)
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        ;;
    key\ fingerprint)
        mapfile -t COMPREPLY < <(compgen -d -- "$cur"; compgen -f -X '!*.pub' -- "$cur")
        ;;
    accept | details | history | rules | hash | pe-dump)
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        ;;
    esac
}

complete -F _veska_cli veska-cli
