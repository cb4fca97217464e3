# shellcheck shell=bash
# Sourced by the benchmarks at real size (real_size.sh, shared_engine.sh): the generated
# signature database of a real database's size, the same in each.
#   make_real_size_database FOLDER   writes it into FOLDER (make_big_database.py): md5 MD5
#                                    hash signatures (.hdb), sha256 SHA-256 ones (.hsb),
#                                    bodies body signatures (.ndb), 6.45 million in all,
#                                    file sizes up to 2 MiB (see there why)
md5=6000000
sha256=300000
bodies=150000
make_real_size_database() {
    python3 "$(dirname "${BASH_SOURCE[0]}")/make_big_database.py" "$1" --md5 $md5 --sha256 $sha256 --bodies $bodies --max-size 2097152
}
