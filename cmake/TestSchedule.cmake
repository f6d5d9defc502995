# How the test programs share the machine when scripts/test runs them. CTest gets a resource
# file with a "cores" slot for each core and as many "waits" slots besides: a program that
# computes holds a core; one that mostly waits (sound played in real time, programs and peers
# it started, their timers) holds a "waits" slot, so that it runs beside the computing ones
# instead of keeping a core idle. A program not listed here computes.
#
# COST is the seconds the program took in a full run (four at a time on a busy machine): CTest
# starts the longest first, so that a fresh clone, which has no timings of its own yet, does
# not start its longest program last. After a run CTest goes by its own timings. Programs
# under ten seconds are left out.
#
# "waits": the programs whose CPU time was the smallest share of their wall time in that run.
# Mark one only when it waits: two programs that compute on one core make both slower, and the
# timing of neither is then its own. The programs that play or record sound in real time are
# not marked: beside another such program their recordings heard each other's sound.
#   <program> <seconds> [waits]
set(MV_TEST_SCHEDULE
  "features_call_processes_test 413"
  "core_media_voice_sound_test 264"
  "core_media_video_sound_test 240"
  "features_chat_viewer_test 236"
  "features_chat_test 229"
  "core_call_webrtc_test 168"
  "features_chats_test 159 waits"
  "features_compose_test 148"
  "localservice_test 148"
  "features_call_app_test 144"
  "app_keyring_test 137"
  "app_demo_test 124"
  "features_settings_pages_test 122"
  "features_chat_media_test 121"
  "app_core_sync_test 96"
  "features_notify_test 90"
  "features_call_test 83"
  "features_chat_thread_test 79"
  "features_safety_test 78"
  "gen_test 65"
  "core_call_test 63"
  "app_gates_test 62"
  "features_chat_bubble_test 61"
  "core_media_test 60"
  "app_root_test 60"
  "features_chat_voice_test 58"
  "host_linux_test 49"
  "features_setup_test 46"
  "features_auth_test 44"
  "app_core_db_test 44"
  "core_media_send_test 44"
  "features_chat_fix_test 44"
  "features_chat_composer_test 41"
  "features_gate_test 41 waits"
  "core_socket_test 40"
  "platform_secrets_test 38"
  "features_update_test 36"
  "features_shell_test 31"
  "common_test 29"
  "features_legal_test 27"
  "i18n_test 23"
  "engine_test 20"
  "core_media_voice_device_test 19"
  "features_account_test 16"
  "core_net_test 15"
  "features_chat_bubble_service_test 15"
)

# Gives the test its resource and its cost from the table above.
function(mv_schedule_test name)
  set(group cores:1)
  foreach(entry IN LISTS MV_TEST_SCHEDULE)
    string(REPLACE " " ";" fields "${entry}")
    list(GET fields 0 program)
    if(NOT program STREQUAL name)
      continue()
    endif()
    list(GET fields 1 seconds)
    set_tests_properties(${name} PROPERTIES COST ${seconds})
    list(LENGTH fields count)
    if(count GREATER 2)
      set(group waits:1)
    endif()
  endforeach()
  set_tests_properties(${name} PROPERTIES RESOURCE_GROUPS ${group})
endfunction()
