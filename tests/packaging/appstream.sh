# Sourced by the packaging tests: appstream_validate COMMAND ARGS... runs `appstreamcli COMMAND`
# strictly but for one check. The project has no homepage and none is made up for it; AppStream 1.0
# (Debian 13) warns that the metainfo names none, and that warning alone is taken as information.
# AppStream 0.16 (Debian 12) has no such check and refuses to hear of it.
appstream_validate() {
  local command=$1
  shift
  local override=--override=url-homepage-missing=info tried
  tried=$(appstreamcli "$command" --no-net "$override" "$@" 2>&1 || true)
  if grep -q "is not recognized" <<<"$tried"; then
    appstreamcli "$command" --no-net "$@"
  else
    appstreamcli "$command" --no-net "$override" "$@"
  fi
}
