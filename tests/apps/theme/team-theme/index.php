<?php
/* The team's theme: every page lists its posts with their text. */
?><!DOCTYPE html>
<html <?php language_attributes(); ?>>
<head><meta charset="<?php bloginfo('charset'); ?>"><?php wp_head(); ?></head>
<body <?php body_class(); ?>>
<h1 class="team-theme"><?php bloginfo('name'); ?></h1>
<?php
if (have_posts()) {
    while (have_posts()) {
        the_post();
        echo '<article><h2>' . esc_html(get_the_title()) . '</h2>';
        the_content();
        echo '</article>';
        if (is_singular()) {
            comment_form();
        }
    }
}
get_search_form();
wp_footer();
?>
</body>
</html>
