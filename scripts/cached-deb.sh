# Sourced by the fetch scripts. cached_deb DIR PACKAGE VERSION prints the
# path of that package's .deb in DIR, downloading it from Debian's archive
# first when DIR does not hold it yet.
cached_deb() {
  local dir=$1 package=$2 version=$3 deb
  deb=$(ls "$dir/${package}_${version/:/%3a}_"*.deb 2>/dev/null | head -n1 || true)
  if [ -z "$deb" ]; then
    (cd "$dir" && apt-get download -qq "$package=$version" 2>/dev/null)
    deb=$(ls "$dir/${package}_${version/:/%3a}_"*.deb | head -n1)
  fi
  printf '%s\n' "$deb"
}
