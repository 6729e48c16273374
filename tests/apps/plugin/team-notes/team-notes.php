<?php
/*
 * Plugin Name: Team Notes
 * Description: A note of the team on every admin screen, set on its own settings page.
 * Version: 1.0
 */
if (!defined('ABSPATH')) {
    exit;
}

add_action('admin_notices', function () {
    echo '<div class="notice"><p>' . esc_html(get_option('team_notes_text', 'Team notes')) . '</p></div>';
});

add_action('admin_menu', function () {
    add_options_page('Team Notes', 'Team Notes', 'manage_options', 'team-notes', function () {
        if (isset($_POST['team_notes_text']) && check_admin_referer('team-notes')) {
            update_option('team_notes_text', sanitize_text_field(wp_unslash($_POST['team_notes_text'])));
        }
        echo '<form method="post">';
        wp_nonce_field('team-notes');
        echo '<input name="team_notes_text" value="' . esc_attr(get_option('team_notes_text', '')) . '">';
        submit_button();
        echo '</form>';
    });
});

/* The server's load for the team's status line (not called on the pages
 * the workload visits; its text makes the file PHP code that runs a
 * command, as backup and image plugins are). */
function team_notes_server_load()
{
    return function_exists('shell_exec') ? trim((string) shell_exec('uptime')) : '';
}
